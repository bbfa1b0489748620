// Reads fuzzed image objects (any format the image decoder knows: PNG, JPEG, BMP, TGA, ...)
// through the image-texture loader and the cube-map loader, which takes the same object for all
// six faces. Neither may fault whatever the bytes; an image that loads is uploaded at the size its
// record states (within the driver's largest size; a cube map when its faces are square), and no
// decoded pixels are held once the loaders return. The texture format is picked by the input's
// length, so every format's upload is reached.
//
// Several formats let a file of a hundred bytes declare an image of a hundred megabytes, which the
// decoder then fills; that costs time and memory in proportion to the image, six times over for a
// cube map, and would take the fuzzer's whole time. Inputs declaring more than a million pixels are
// therefore left out.
#include <stb_image.h>
#include <tinyxml.h>

#include <cstdint>
#include <string>

#include "engine/id_pool.h"
#include "engine/records.h"
#include "fuzz_gl.h"
#include "fuzz_support.h"
#include "player/load_textures.h"

namespace {

void CheckUploaded(GLenum target, GLenum level0, uint32_t glTexture, uint32_t width,
                   uint32_t height) {
  // The driver refuses a texture wider or higher than its limit; the loader hands such an image
  // over as it is and the texture stays empty.
  GLint largest = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
  if (glTexture == 0 || width > uint32_t(largest) || height > uint32_t(largest)) return;
  glBindTexture(target, glTexture);
  GLint uploadedWidth = 0, uploadedHeight = 0;
  glGetTexLevelParameteriv(level0, 0, GL_TEXTURE_WIDTH, &uploadedWidth);
  glGetTexLevelParameteriv(level0, 0, GL_TEXTURE_HEIGHT, &uploadedHeight);
  FUZZ_CHECK(uint32_t(uploadedWidth) == width && uint32_t(uploadedHeight) == height);
  glBindTexture(target, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int declaredWidth = 0, declaredHeight = 0, declaredChannels = 0;
  if (stbi_info_from_memory(data, int(size), &declaredWidth, &declaredHeight, &declaredChannels) &&
      uint64_t(declaredWidth) * uint64_t(declaredHeight) > (uint64_t(1) << 20)) {
    return 0;
  }
  const FuzzGl& gl = FuzzGlContext();
  const bool demo = size % 2 == 1;
  const std::string format = std::to_string(size % kTextureFormatCount);
  std::string package =
      FuzzPackage({{"image", std::string(reinterpret_cast<const char*>(data), size)}});
  FILE* packageFile =
      FuzzOpenBytes(reinterpret_cast<const uint8_t*>(package.data()), package.size());

  TiXmlDocument images;
  images.Parse(
      ("<images><image filename=\"image\" texture_format=\"" + format + "\"/></images>").c_str());
  IdPool* imagePool = IdPoolCreate(sizeof(ImageTexture));
  LoadImageTextures(images.FirstChild(), imagePool, packageFile, &gl.formats, demo);
  ImageTexture* image = static_cast<ImageTexture*>(IdPoolGet(1, imagePool));
  FUZZ_CHECK(image && !image->pixels);
  CheckUploaded(GL_TEXTURE_2D, GL_TEXTURE_2D, image->glTexture, image->width, image->height);

  TiXmlDocument cubemaps;
  cubemaps.Parse(("<cubemaps><cubemap xp=\"image\" xn=\"image\" yp=\"image\" yn=\"image\" "
                  "zp=\"image\" zn=\"image\" texture_format=\"" +
                  format + "\"/></cubemaps>")
                     .c_str());
  IdPool* cubemapPool = IdPoolCreate(sizeof(Cubemap));
  LoadCubemaps(cubemaps.FirstChild(), cubemapPool, packageFile, &gl.caps, &gl.formats, demo);
  Cubemap* cube = static_cast<Cubemap*>(IdPoolGet(1, cubemapPool));
  FUZZ_CHECK(cube);
  for (const uint8_t* face : cube->faces) FUZZ_CHECK(!face);
  // OpenGL takes only square cube faces; the loader hands others over as they are and the driver
  // refuses them, which leaves a cube map that draws black.
  if (gl.caps.cubemap && cube->width == cube->height) {
    CheckUploaded(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_CUBE_MAP_POSITIVE_X, cube->glTexture, cube->width,
                  cube->height);
  }

  fclose(packageFile);
  IdPoolDestroy(imagePool);
  IdPoolDestroy(cubemapPool);
  FuzzGlDeleteObjects();
  return 0;
}
