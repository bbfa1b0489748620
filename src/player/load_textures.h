// The texture section loaders of a document: generator textures and the texture graph (sections 1
// and 2), animated textures, image textures, cube maps and texture references (sections 6 to 9).
// LoadDocument calls each with its section node and the pool of its kind, which it has created;
// the records go into those pools, which own them, and the OpenGL textures, buffer objects and
// animated-texture state made here live until the process ends. The generator list is filled by
// LoadGeneratorTextures and emptied again by LoadTextureGraph. An element that breaks the document
// rules gets one console line naming the document, the section and the element, and is skipped
// with its id still taken, so later ids keep their meaning. Main thread, OpenGL context current.
#pragma once

#include <cstdio>

struct GlCaps;
struct IdPool;
struct TexGeneratorList;
struct TextureFormatTable;
class TiXmlNode;

// Renders each element's generator image at once (256 x 256 RGB) and appends it to generators.
void LoadGeneratorTextures(const TiXmlNode* section, TexGeneratorList* generators, bool demo);

// Fills texNodes, evaluates the graph (uploading the output nodes' textures) and frees every
// entry of generators.
void LoadTextureGraph(const TiXmlNode* section, IdPool* texNodes, TexGeneratorList* generators,
                      const TextureFormatTable* formatTable, bool demo);

// Fills dynTextures, each rendered once at time 0 with its parameters evaluated from curves.
void LoadDynTextures(const TiXmlNode* section, IdPool* dynTextures, IdPool* curves, bool demo,
                     const GlCaps* caps, const TextureFormatTable* formatTable);

// Fills images from the package's image objects, each uploaded with its mip chain.
void LoadImageTextures(const TiXmlNode* section, IdPool* images, FILE* packageFile,
                       const TextureFormatTable* formatTable, bool demo);

// Fills cubemaps from six image objects each; a cube map missing a face gets no image. A face
// object that does not decode leaves its face empty without a line.
void LoadCubemaps(const TiXmlNode* section, IdPool* cubemaps, FILE* packageFile, const GlCaps* caps,
                  const TextureFormatTable* formatTable, bool demo);

// Fills textureRefs with (type, id) pairs; ids are resolved at draw time.
void LoadTextureRefs(const TiXmlNode* section, IdPool* textureRefs, bool demo);
