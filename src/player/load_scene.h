// Loaders of the material and scene sections of a document. LoadDocument calls each once per
// document with the section node and the pool it created for the section; every child of the
// section becomes one record (id n for the n-th child), owned by the pool. Malformed elements get
// one console line (document, section, element) and a record that draws nothing, so later ids keep
// their meaning. Main thread.
#pragma once

class TiXmlNode;
struct IdPool;

// Section 10: one Material per element; its "p" values are constants only for "type" "static".
void LoadMaterials(const TiXmlNode* section, IdPool* materials, bool demo);
// Section 12: one Scene per element, its objects and their manipulators.
void LoadScenes(const TiXmlNode* section, IdPool* scenes, bool demo);
