#include "player/load_textures.h"

void LoadGeneratorTextures(const TiXmlNode*, TexGeneratorList*, bool) {}
void LoadTextureGraph(const TiXmlNode*, IdPool*, TexGeneratorList*, const TextureFormatTable*,
                      bool) {}
void LoadDynTextures(const TiXmlNode*, IdPool*, IdPool*, bool, const GlCaps*,
                     const TextureFormatTable*) {}
void LoadImageTextures(const TiXmlNode*, IdPool*, FILE*, const TextureFormatTable*, bool) {}
void LoadCubemaps(const TiXmlNode*, IdPool*, FILE*, const GlCaps*, const TextureFormatTable*,
                  bool) {}
void LoadTextureRefs(const TiXmlNode*, IdPool*, bool) {}
