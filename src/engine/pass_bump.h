// The pass kinds that need more than the two texture units of the common pass sequence, or one
// graphics vendor's extension: the three-unit bump map (18 through NV_texture_env_combine4, 19
// through ATI_texture_env_combine3), one texture on four units (23) and environment-mapped bump
// mapping (27 through ATI_envmap_bumpmap, 28 through NV_texture_shader). MaterialPassApply resolves
// their texture names and then calls the matching Apply function here instead of its common
// sequence. Scene drawing calls EmbmScreenCoords per instance of an EMBM object and owns the array
// it returns. Main thread only, with the OpenGL context current.
#pragma once

#include <cstdint>

struct GlCaps;
struct IdPool;
struct MaterialPass;

// The 2 x 2 bump and offset matrix of the EMBM passes, in the order OpenGL takes it.
extern const float kEmbmBumpMatrix[4];

// Pass kind 23: tex[0] summed over texture-coordinate sets 0 to 3 on four units, multiplied by
// the colour on unit 0, blended additively.
void PassMultiAdd4Apply(const MaterialPass* pass, const uint32_t* tex, IdPool* curves,
                        uint32_t time, const GlCaps* caps);
// Pass kinds 18 and 19: sphere-mapped vector map tex[0], DOT3 with the normal map tex[1], plus
// the base texture tex[2] times the lit colour.
void PassBumpMapApply(const MaterialPass* pass, const uint32_t* tex, IdPool* lights, IdPool* curves,
                      uint32_t time, const GlCaps* caps);
// Pass kinds 27 and 28: the environment tex[1] looked up at the screen position offset by the
// bump map tex[0]. Unit 1's coordinates come from the caller (EmbmScreenCoords).
void PassEmbmApply(const MaterialPass* pass, const uint32_t* tex, IdPool* curves, uint32_t time,
                   const GlCaps* caps);

// Screen coordinates (s, t, 0, 1) of `count` points of three floats under the current model-view
// and projection matrices: half the normalised device coordinates, clamped to -0.48..0.48 (a NaN
// stays NaN). Returns a new array of count x 4 floats that the caller releases with free().
float* EmbmScreenCoords(const float* positions, uint32_t count);
