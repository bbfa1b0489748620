// The mesh, curve, light and generated-mesh section loaders, fed section elements parsed from XML
// text and mesh objects packed by the tests' own builders.
#include "player/load_meshes.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/curve.h"
#include "engine/gl_caps.h"
#include "engine/id_pool.h"
#include "engine/mesh.h"
#include "engine/records.h"
#include "support/document_xml.h"
#include "support/gl_fixture.h"
#include "support/mesh_blob_bytes.h"
#include "support/pool_records.h"

namespace {

// Looks a record up by id and flags a missing one as a non-fatal failure. It still returns the
// null pointer, so a caller must stop on it (ASSERT_NE) before reading fields.
template <typename T>
T* Record(const PoolPtr& pool, uint32_t id) {
  T* record = IdPoolGetAs<T>(id, pool.get());
  EXPECT_NE(record, nullptr) << "no record " << id;
  return record;
}

// A package file holding the given objects, open for reading.
class PackageFile {
 public:
  // The package bytes go into an anonymous temporary file. The rewind moves the read position back
  // to the start; without it the loader would begin reading at the end of what was just written
  // and find nothing.
  explicit PackageFile(const PackageObjects& objects) : file_(tmpfile()) {
    const std::string bytes = DocumentPackage(objects);
    fwrite(bytes.data(), 1, bytes.size(), file_);
    rewind(file_);
  }
  // Closing a tmpfile stream also removes the file, so each PackageFile leaves nothing behind.
  ~PackageFile() { fclose(file_); }
  FILE* get() const { return file_; }

 private:
  FILE* file_;
};

// Frees the blobs that a mesh pool's records own.
void MeshBlobsFree(const PoolPtr& meshes) {
  // Pool positions run from 1 to count inclusive. A broken mesh's record has a null blob, and free
  // of a null pointer does nothing, so every position can be freed the same way.
  for (uint32_t position = 1; position <= meshes->count; ++position) {
    free(static_cast<Mesh*>(IdPoolGetAt(position, meshes.get()))->blob);
  }
}

// Splits on newlines. A last line without a trailing newline is still returned, and empty text
// gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines a loader reported about its elements (the package reader's own lines do not start
// with the document's name).
std::vector<std::string> ElementLines(const std::string& output, const std::string& document) {
  std::vector<std::string> found;
  for (const std::string& line : Lines(output)) {
    // rfind with start position 0 can only match at the very start, so this is a prefix test:
    // "loading.xmlz: meshes section, ..." is kept for document "loading.xmlz".
    if (line.rfind(document + ":", 0) == 0) found.push_back(line);
  }
  return found;
}

std::string MeshElement(const std::string& filename) {
  return "<mesh filename=\"" + filename + "\"/>";
}

// The byte distance from the start of the mesh's blob to one of its arrays; this is how the tests
// check where the loader pointed each array.
uint32_t OffsetInBlob(const Mesh* mesh, const void* array) {
  return uint32_t(static_cast<const uint8_t*>(array) - static_cast<const uint8_t*>(mesh->blob));
}

// Arrays begin at offsets that are not multiples of four (positions start at byte 5), so the value
// is copied out with memcpy instead of being read through a float pointer.
float FloatAt(const void* array, uint32_t index) {
  float value;
  memcpy(&value, static_cast<const uint8_t*>(array) + 4 * index, 4);
  return value;
}

// The same unaligned read as FloatAt, for the index array.
uint32_t U32At(const void* array, uint32_t index) {
  uint32_t value;
  memcpy(&value, static_cast<const uint8_t*>(array) + 4 * index, 4);
  return value;
}

// The two capability sets differ only in their first field. The buffer-object tests below show
// that this field decides whether the demo document gets buffer objects.
const GlCaps kCapsWithVbo = {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0};
const GlCaps kCapsWithoutVbo = {0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0};

// ---- meshes

struct MeshLayoutCase {
  const char* name;
  // n is the vertex count, k the number of texture-coordinate sets stored in the blob, indices the
  // number of indices the sample holds, and trailingBytes the extra bytes appended after them.
  uint32_t n, k, indices, trailingBytes;
  // The set count the loaded mesh is expected to report, which can be lower than k.
  uint8_t setsUsed;
  std::vector<uint32_t> texCoordOffsets;
  // Expected byte offsets from the blob's start, and the index count the loader should derive from
  // the bytes left after the normals.
  uint32_t normalsOffset, indicesOffset, indexCount;
};

TEST(LoadMeshes, ArraysPointIntoTheBlobWhereItsCountsPlaceThem) {
  // A blob is a 5-byte header, 12n position bytes, 8n bytes for each of the k stored sets, 12n
  // normal bytes, then the indices. For n=4, k=1: the set starts at 5+48=53, the normals at
  // 53+32=85 and the indices at 85+48=133, and 9 indices end the blob at 169. With six sets the
  // normals sit at 41+6*24=185, past all six stored sets although only four are used.
  const std::vector<MeshLayoutCase> cases = {
      {"one set, 36 index bytes (169 bytes)", 4, 1, 9, 0, 1, {53}, 85, 133, 9},
      {"two sets", 2, 2, 3, 0, 2, {29, 45}, 61, 85, 3},
      {"three sets", 2, 3, 3, 0, 3, {29, 45, 61}, 77, 101, 3},
      {"six sets, four used", 3, 6, 3, 0, 4, {41, 65, 89, 113}, 185, 221, 3},
      {"index bytes not a multiple of four round down", 2, 1, 3, 2, 1, {29}, 45, 69, 3},
  };
  PackageObjects objects;
  std::string section = "<meshes>";
  for (size_t c = 0; c < cases.size(); ++c) {
    MeshBlobContent content = MeshBlobSample(cases[c].n, cases[c].k, cases[c].indices);
    // The extra bytes sit after the last whole index. In the last case 3 indices plus 2 bytes
    // leave 14 bytes, and 14/4 rounds down to 3.
    content.trailing = std::string(cases[c].trailingBytes, '\x01');
    const std::string name = "mesh" + std::to_string(c);
    // All five meshes go into one package and one section, so a single LoadMeshes call loads them
    // and case c lands at id c+1.
    objects.push_back({name, CompressedObjectBytes(MeshBlobBytes(content))});
    section += MeshElement(name);
  }
  section += "</meshes>";
  PackageFile package(objects);
  SectionXml xml(section);
  PoolPtr meshes = PoolOf<Mesh>();
  // The loading document never makes buffer objects, whatever the capabilities say.
  LoadMeshes(xml.Node(), meshes.get(), package.get(), false, &kCapsWithVbo);
  ASSERT_EQ(meshes->count, cases.size());

  for (size_t c = 0; c < cases.size(); ++c) {
    const MeshLayoutCase& tc = cases[c];
    SCOPED_TRACE(tc.name);
    const Mesh* mesh = Record<Mesh>(meshes, uint32_t(c + 1));
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->vertexCount, tc.n);
    EXPECT_EQ(mesh->texCoordSetCount, tc.setsUsed);
    // Positions always follow the 5-byte header directly, whatever the counts.
    EXPECT_EQ(OffsetInBlob(mesh, mesh->positions), 5u);
    for (uint32_t j = 0; j < tc.setsUsed; ++j) {
      EXPECT_EQ(OffsetInBlob(mesh, mesh->texCoords[j]), tc.texCoordOffsets[j]) << "set " << j;
      // The second float of set j should be 2000 + 100*j + 1 (2101 for set 1). This tells the sets
      // apart where offsets alone could not.
      EXPECT_EQ(FloatAt(mesh->texCoords[j], 1), float(2000 + 100 * j + 1));
    }
    EXPECT_EQ(OffsetInBlob(mesh, mesh->normals), tc.normalsOffset);
    EXPECT_EQ(OffsetInBlob(mesh, mesh->indices), tc.indicesOffset);
    EXPECT_EQ(mesh->indexCount, tc.indexCount);
    // The last position float is the third component of vertex n-1: for n=4 it is 1000 + 30 + 2 =
    // 1032.
    EXPECT_EQ(FloatAt(mesh->positions, 3 * tc.n - 1), float(1000 + 10 * (tc.n - 1) + 2));
    EXPECT_EQ(FloatAt(mesh->normals, 0), 3000.0f);
    // Index i holds i % n, so every index stays below the vertex count. For 9 indices over 4
    // vertices the last is 8 % 4 = 0.
    EXPECT_EQ(U32At(mesh->indices, tc.indexCount - 1), (tc.indexCount - 1) % tc.n);
    EXPECT_EQ(mesh->positionVbo, 0u);
    EXPECT_EQ(mesh->texCoordVbos[0], 0u);
    EXPECT_EQ(mesh->normalVbo, 0u);
    EXPECT_EQ(mesh->indexVbo, 0u);
  }
  MeshBlobsFree(meshes);
}

TEST(LoadMeshes, AnObjectNamedTwiceGivesTwoMeshesWithTheirOwnBlobs) {
  PackageFile package({{"m", CompressedObjectBytes(MeshBlobBytes(MeshBlobSample(3, 1, 3)))}});
  SectionXml xml("<meshes>" + MeshElement("m") + MeshElement("m") + "</meshes>");
  PoolPtr meshes = PoolOf<Mesh>();
  LoadMeshes(xml.Node(), meshes.get(), package.get(), false, &kCapsWithoutVbo);
  const Mesh* first = Record<Mesh>(meshes, 1);
  const Mesh* second = Record<Mesh>(meshes, 2);
  ASSERT_TRUE(first && second);
  // An object named by two elements is inflated twice rather than shared: the two blobs differ in
  // address but match byte for byte.
  EXPECT_NE(first->blob, second->blob);
  // 5 + 3*32 + 12 is the whole blob for 3 vertices, one set and 3 indices. The 36 position, 24
  // texture and 36 normal bytes make the 96, and the three indices make the 12.
  EXPECT_EQ(memcmp(first->blob, second->blob, 5 + 3 * 32 + 12), 0);
  MeshBlobsFree(meshes);
}

// The shared shape of every broken-element case in this file.
struct BrokenElementCase {
  const char* name;
  std::string element;  // what stands in the section before a good element
  std::string message;  // what the loader's one line says after naming the element
};

// Each broken element is the first of its section and a good one follows: the broken one gets one
// line and a record that draws nothing, the good one keeps id 2.
TEST(LoadMeshes, ABrokenMeshIsReportedAndDrawsNothing) {
  MeshBlobContent counts = MeshBlobSample(2, 1, 3);
  // A vertex count of 100 asks for far more array bytes than a 2-vertex blob holds.
  counts.vertexCount = 100;
  MeshBlobContent noSets = MeshBlobSample(2, 0, 3);
  MeshBlobContent farIndex = MeshBlobSample(2, 1, 3);
  // With 2 vertices the valid indices are 0 and 1, so an index of 2 lies past the vertices.
  farIndex.indices[1] = 2;
  // "short" is 3 bytes, below the 5-byte header. "garbled" is a four-byte prefix followed by text
  // that does not inflate, which is reported like an object absent from the package.
  const PackageObjects objects = {
      {"good", CompressedObjectBytes(MeshBlobBytes(MeshBlobSample(2, 1, 3)))},
      {"counts", CompressedObjectBytes(MeshBlobBytes(counts))},
      {"nosets", CompressedObjectBytes(MeshBlobBytes(noSets))},
      {"farindex", CompressedObjectBytes(MeshBlobBytes(farIndex))},
      {"short", CompressedObjectBytes(std::string("\x02\x00\x00", 3))},
      {"garbled", LittleEndian32(64) + "this is not a zlib stream"},
  };
  const std::vector<BrokenElementCase> cases = {
      {"no filename", "<mesh/>", "missing attribute \"filename\""},
      {"text where an element belongs", "stray text", "mesh is not an element"},
      {"object not in the package", MeshElement("absent"),
       "mesh object \"absent\" could not be read"},
      {"object that does not inflate", MeshElement("garbled"),
       "mesh object \"garbled\" could not be read"},
      {"counts beyond the bytes", MeshElement("counts"),
       "mesh object \"counts\": shorter than its vertex counts say"},
      {"no texture-coordinate set", MeshElement("nosets"),
       "mesh object \"nosets\": stores no texture-coordinate set"},
      {"an index past the vertices", MeshElement("farindex"),
       "mesh object \"farindex\": has an index beyond its vertices"},
      {"shorter than the header", MeshElement("short"),
       "mesh object \"short\": shorter than its 5-byte header"},
  };
  // Each case builds its own package, pool and captured output, so nothing carries over between
  // cases.
  for (const BrokenElementCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    PackageFile package(objects);
    SectionXml xml("<meshes>" + tc.element + MeshElement("good") + "</meshes>");
    PoolPtr meshes = PoolOf<Mesh>();
    // The loader reports on standard output; capturing it lets the exact line be compared.
    testing::internal::CaptureStdout();
    LoadMeshes(xml.Node(), meshes.get(), package.get(), false, &kCapsWithoutVbo);
    // Only lines that start with the document's name are kept, so the package reader's own output
    // does not change the count.
    const std::vector<std::string> lines =
        ElementLines(testing::internal::GetCapturedStdout(), "loading.xmlz");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "loading.xmlz: meshes section, element 1: " + tc.message);
    // A broken element still takes its id, so the good element after it stays at id 2 instead of
    // moving up to 1.
    ASSERT_EQ(meshes->count, 2u);
    const Mesh empty = {};
    // The broken record must match a value-initialised Mesh byte for byte: zero counts and null
    // pointers, so it draws nothing.
    EXPECT_EQ(memcmp(Record<Mesh>(meshes, 1), &empty, sizeof empty), 0);
    EXPECT_EQ(Record<Mesh>(meshes, 2)->vertexCount, 2u);
    EXPECT_EQ(Record<Mesh>(meshes, 2)->indexCount, 3u);
    MeshBlobsFree(meshes);
  }
}

// A fixture with a GL context from GlTest. BufferBytes reads a buffer object's whole contents
// back, querying its size first and binding the target to 0 afterwards.
class LoadMeshesBuffers : public GlTest {
 protected:
  static std::string BufferBytes(GLenum target, GLuint buffer) {
    glBindBufferARB(target, buffer);
    GLint size = 0;
    glGetBufferParameterivARB(target, GL_BUFFER_SIZE_ARB, &size);
    std::string bytes(size_t(size), '\0');
    glGetBufferSubDataARB(target, 0, size, bytes.data());
    glBindBufferARB(target, 0);
    return bytes;
  }
};

TEST_F(LoadMeshesBuffers, TheDemoDocumentCopiesEveryArrayIntoABufferObject) {
  // Without the extension there are no buffer objects to inspect, so the test stops here.
  ASSERT_TRUE(GLEW_ARB_vertex_buffer_object);
  // Three vertices, six stored sets, five indices, and two extra bytes after them.
  MeshBlobContent six = MeshBlobSample(3, 6, 5);
  six.trailing = "\x07\x08";
  const MeshBlobContent one = MeshBlobSample(4, 1, 6);
  PackageFile package({{"six", CompressedObjectBytes(MeshBlobBytes(six))},
                       {"one", CompressedObjectBytes(MeshBlobBytes(one))}});
  SectionXml xml("<meshes>" + MeshElement("six") + MeshElement("one") + "</meshes>");
  PoolPtr meshes = PoolOf<Mesh>();
  // The demo document with the buffer-object capability is the combination that makes buffer
  // objects.
  LoadMeshes(xml.Node(), meshes.get(), package.get(), true, &kCapsWithVbo);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  GLint arrayBinding = -1, elementBinding = -1;
  // After loading, the loader must leave neither the array target nor the element target bound.
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING_ARB, &arrayBinding);
  glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING_ARB, &elementBinding);
  EXPECT_EQ(arrayBinding, 0);
  EXPECT_EQ(elementBinding, 0);

  const Mesh* mesh = Record<Mesh>(meshes, 1);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(BufferBytes(GL_ARRAY_BUFFER_ARB, mesh->positionVbo), FloatBytes(six.positions));
  // Four of the six stored sets get buffers, the same four that the layout test counts as used.
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(BufferBytes(GL_ARRAY_BUFFER_ARB, mesh->texCoordVbos[j]),
              FloatBytes(six.texCoordSets[j]))
        << "set " << j;
  }
  EXPECT_EQ(BufferBytes(GL_ARRAY_BUFFER_ARB, mesh->normalVbo), FloatBytes(six.normals));
  // Every byte from the first index to the blob's end, the two past the last whole index too.
  EXPECT_EQ(BufferBytes(GL_ELEMENT_ARRAY_BUFFER_ARB, mesh->indexVbo),
            U32Bytes(six.indices) + "\x07\x08");
  // The two extra bytes go into the buffer but not into the count: 22 bytes / 4 rounds down to 5.
  EXPECT_EQ(mesh->indexCount, 5u);

  const Mesh* single = Record<Mesh>(meshes, 2);
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(BufferBytes(GL_ARRAY_BUFFER_ARB, single->texCoordVbos[0]),
            FloatBytes(one.texCoordSets[0]));
  // A one-set mesh gets a buffer for set 0 only.
  EXPECT_EQ(single->texCoordVbos[1], 0u);
  EXPECT_EQ(single->texCoordVbos[2], 0u);
  EXPECT_EQ(single->texCoordVbos[3], 0u);
  EXPECT_EQ(BufferBytes(GL_ELEMENT_ARRAY_BUFFER_ARB, single->indexVbo), U32Bytes(one.indices));
  MeshBlobsFree(meshes);
}

// Buffer objects need both the demo document and the capability; each case lacks one of the two.
TEST_F(LoadMeshesBuffers, NoBufferObjectsWithoutTheCapabilityOrForTheLoadingDocument) {
  struct Case {
    const char* name;
    bool demo;
    const GlCaps* caps;
  };
  const Case cases[] = {{"demo document, buffer objects off", true, &kCapsWithoutVbo},
                        {"loading document, buffer objects on", false, &kCapsWithVbo}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    PackageFile package({{"m", CompressedObjectBytes(MeshBlobBytes(MeshBlobSample(3, 2, 3)))}});
    SectionXml xml("<meshes>" + MeshElement("m") + "</meshes>");
    PoolPtr meshes = PoolOf<Mesh>();
    LoadMeshes(xml.Node(), meshes.get(), package.get(), tc.demo, tc.caps);
    const Mesh* mesh = Record<Mesh>(meshes, 1);
    ASSERT_NE(mesh, nullptr);
    // The OR is zero only when every handle is zero.
    EXPECT_EQ(mesh->positionVbo | mesh->texCoordVbos[0] | mesh->texCoordVbos[1] | mesh->normalVbo |
                  mesh->indexVbo,
              0u);
    MeshBlobsFree(meshes);
  }
}

// ---- curves

const char kGoodCurve[] =
    "<curve type=\"0\" loop_type=\"0\" loop_begin=\"0\" loop_end=\"0\">"
    "<segment type=\"0\" length=\"10\"><p>7</p></segment></curve>";

TEST(LoadCurves, EveryFieldComesFromItsAttributeOrChild) {
  // Sixteen segments, the most a curve may hold (the broken-curve test rejects seventeen). Their
  // types cycle 0 to 5, their lengths run 1 to 16, and each has one parameter, i + 0.5.
  std::string sixteen = "<c type=\"0\" loop_type=\"1\" loop_begin=\"0\" loop_end=\"0\">";
  for (int i = 0; i < 16; ++i) {
    sixteen += "<s type=\"" + std::to_string(i % 6) + "\" length=\"" + std::to_string(i + 1) +
               "\"><p>" + std::to_string(i) + ".5</p></s>";
  }
  sixteen += "</c>";
  // A length of -1 and 24 parameters, the most a segment may hold.
  std::string spline = "<s type=\"4\" length=\"-1\">";
  for (int j = 0; j < 24; ++j) spline += "<p>" + std::to_string(j * 10) + "</p>";
  spline += "</s>";
  // Element names are not checked: "c", "s" and "p" load just as "curve" and "segment" do. Numbers
  // may carry leading spaces (" -1.25") and exponents ("3e2" reads as 300).
  SectionXml xml(
      "<curves>"
      "<c type=\"257\" loop_type=\"2\" loop_begin=\"100.5\" loop_end=\"3e2\">"
      "<s type=\"1\" length=\"100\"><p>2</p><p> -1.25</p></s>" +
      spline +
      "</c>"
      "<c type=\"1\" loop_type=\"-1\" loop_begin=\"0\" loop_end=\"0\"/>" +
      sixteen + "</curves>");
  PoolPtr curves = PoolOf<Curve>();
  LoadCurves(xml.Node(), curves.get(), false);
  ASSERT_EQ(curves->count, 3u);

  const Curve* c = Record<Curve>(curves, 1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->valueType, 1);  // the low 8 bits of 257
  EXPECT_EQ(c->loopMode, 2);
  EXPECT_EQ(c->loopBegin, 100.5f);
  EXPECT_EQ(c->loopEnd, 300.0f);
  EXPECT_EQ(c->segmentCount, 2);
  EXPECT_EQ(c->segmentTypes[0], 1u);
  EXPECT_EQ(c->segmentLengths[0], 100u);
  EXPECT_EQ(c->segmentParams[0][0], 2.0f);
  EXPECT_EQ(c->segmentParams[0][1], -1.25f);
  EXPECT_EQ(c->segmentTypes[1], 4u);
  // A length of -1 read into an unsigned field wraps to all bits set.
  EXPECT_EQ(c->segmentLengths[1], 0xFFFFFFFFu);
  for (int j = 0; j < 24; ++j) EXPECT_EQ(c->segmentParams[1][j], float(j * 10)) << j;
  EXPECT_EQ(c->cachedTime, 0xFFFFFFFFu);
  EXPECT_EQ(c->cachedValue, 0.0f);

  const Curve* empty = Record<Curve>(curves, 2);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->segmentCount, 0);
  // A loop_type of -1 keeps its low 8 bits, giving 255.
  EXPECT_EQ(empty->loopMode, 255);
  // A curve with no segments is valid and evaluates to 1.0, while a broken curve reads 0.0 (see
  // the next test).
  EXPECT_EQ(CurveEvaluate(const_cast<Curve*>(empty), 50), 1.0f);

  const Curve* full = Record<Curve>(curves, 3);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->segmentCount, 16);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(full->segmentTypes[i], uint32_t(i % 6));
    EXPECT_EQ(full->segmentLengths[i], uint32_t(i + 1));
    EXPECT_EQ(full->segmentParams[i][0], float(i) + 0.5f);
  }
}

TEST(LoadCurves, ABrokenCurveIsReportedAndReadsZero) {
  // Seventeen segments, one over the limit.
  std::string seventeen = "<c type=\"0\" loop_type=\"0\" loop_begin=\"0\" loop_end=\"0\">";
  for (int i = 0; i < 17; ++i) seventeen += "<s type=\"0\" length=\"1\"><p>1</p></s>";
  seventeen += "</c>";
  // Twenty-five parameters in one segment, one over the limit.
  std::string manyParams =
      "<c type=\"0\" loop_type=\"0\" loop_begin=\"0\" loop_end=\"0\">"
      "<s type=\"4\" length=\"1\">";
  for (int j = 0; j < 25; ++j) manyParams += "<p>1</p>";
  manyParams += "</s></c>";
  // The opening tag of a valid curve, for cases whose fault lies inside it.
  const std::string head = "<c type=\"0\" loop_type=\"0\" loop_begin=\"0\" loop_end=\"0\">";
  const std::vector<BrokenElementCase> cases = {
      {"no loop_end", "<c type=\"0\" loop_type=\"0\" loop_begin=\"0\"/>",
       "missing attribute \"loop_end\""},
      {"a segment without length", head + "<s type=\"0\"><p>1</p></s></c>",
       "missing attribute \"length\""},
      {"17 segments", seventeen, "curve has more than 16 segments"},
      {"25 parameters", manyParams, "curve segment 1 has more than 24 parameters"},
      {"an empty parameter", head + "<s type=\"0\" length=\"1\"><p/></s></c>", "missing text"},
      {"an element where a number belongs",
       head + "<s type=\"0\" length=\"1\"><p><v>1</v></p></s></c>",
       "<p> holds an element where a number is expected"},
      {"text where a segment belongs", head + "segment</c>", "curve segment is not an element"},
      {"a comment where a curve belongs", "<!-- c -->", "curve is not an element"},
  };
  for (const BrokenElementCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    SectionXml xml("<curves>" + tc.element + kGoodCurve + "</curves>");
    PoolPtr curves = PoolOf<Curve>();
    testing::internal::CaptureStdout();
    // With true the messages name demo.xmlz instead of loading.xmlz, so the third argument picks
    // which document is being loaded.
    LoadCurves(xml.Node(), curves.get(), true);
    const std::string output = testing::internal::GetCapturedStdout();
    // The whole output must be exactly that one line.
    EXPECT_EQ(output, "demo.xmlz: curves section, element 1: " + tc.message + "\n");
    ASSERT_EQ(curves->count, 2u);
    // As an id that names no curve: 0.0 at every time.
    Curve* broken = Record<Curve>(curves, 1);
    EXPECT_EQ(CurveEvaluate(broken, 0), 0.0f);
    EXPECT_EQ(CurveEvaluate(broken, 123456), 0.0f);
    // The good curve after it still loads. Its one segment has parameter 7, so it reads 7.0 at
    // time 5.
    EXPECT_EQ(CurveEvaluate(Record<Curve>(curves, 2), 5), 7.0f);
  }
}

TEST(LoadCurves, ElementsPastThePoolsCapacityAreReportedOneByOne) {
  std::string section = "<curves>";
  // Two elements more than the pool holds.
  for (uint32_t i = 0; i < kIdPoolCapacity + 2; ++i) section += kGoodCurve;
  section += "</curves>";
  SectionXml xml(section);
  PoolPtr curves = PoolOf<Curve>();
  testing::internal::CaptureStdout();
  LoadCurves(xml.Node(), curves.get(), false);
  const std::string output = testing::internal::GetCapturedStdout();
  // Elements are numbered from 1, so the two past 4096 are reported as 4097 and 4098. Each gets
  // its own line, and the second is still reported after the first.
  EXPECT_EQ(output,
            "loading.xmlz: curves section, element 4097: no room for the element: a section "
            "holds at most 4096\n"
            "loading.xmlz: curves section, element 4098: no room for the element: a section "
            "holds at most 4096\n");
  // The pool fills to capacity, and the extra elements get no records.
  EXPECT_EQ(curves->count, kIdPoolCapacity);
  // The last record that fits is still a complete curve.
  EXPECT_EQ(Record<Curve>(curves, 4096)->segmentParams[0][0], 7.0f);
}

// ---- lights

std::string LightGroup(const std::string& a, const std::string& b, const std::string& c) {
  // A light is three such groups (ambient, diffuse, position) of three values each; values past
  // the third and groups past the third are not read.
  return "<g>" + a + b + c + "</g>";
}

std::string Value(const std::string& type, const std::string& value) {
  return "<v type=\"" + type + "\" value=\"" + value + "\"/>";
}

TEST(LoadLights, ValuesAndCurveBitsByGroup) {
  struct Case {
    const char* name;
    std::string groups;
    uint32_t slots[9];
    uint8_t bits0, bits1;
  };
  // "dynamic" values carry curve ids 1, 2 and 3.
  const std::string c1 = Value("dynamic", "1"), c2 = Value("dynamic", "2"),
                    c3 = Value("dynamic", "3");
  // Constants under three other type words, including "Dynamic" with a capital.
  const std::string half = Value("static", "0.5"), two = Value("Dynamic", "2"),
                    four = Value("float", "4");
  // Ambient values set bits 0x80, 0x40 and 0x20 of byte 0, diffuse values set 0x10, 0x08 and 0x04
  // of byte 0, and position values set 0x80, 0x40 and 0x20 of byte 1. Constants are stored as
  // float bit patterns and curve ids as plain integers.
  const std::vector<Case> cases = {
      {"ambient all curves",
       LightGroup(c1, c2, c3) + LightGroup(half, half, half) + LightGroup(half, half, half),
       {1, 2, 3, FloatBits(0.5f), FloatBits(0.5f), FloatBits(0.5f), FloatBits(0.5f),
        FloatBits(0.5f), FloatBits(0.5f)},
       0xE0,
       0x00},
      {"diffuse all curves",
       LightGroup(half, half, half) + LightGroup(c1, c2, c3) + LightGroup(half, half, half),
       {FloatBits(0.5f), FloatBits(0.5f), FloatBits(0.5f), 1, 2, 3, FloatBits(0.5f),
        FloatBits(0.5f), FloatBits(0.5f)},
       0x1C,
       0x00},
      {"position all curves",
       LightGroup(half, half, half) + LightGroup(half, half, half) + LightGroup(c1, c2, c3),
       {FloatBits(0.5f), FloatBits(0.5f), FloatBits(0.5f), FloatBits(0.5f), FloatBits(0.5f),
        FloatBits(0.5f), 1, 2, 3},
       0x00,
       0xE0},
      {"only the exact word dynamic makes a curve; a fourth group and value are ignored",
       LightGroup(two, c1, four + c3) + LightGroup(four, two, c2) + LightGroup(c3, four, two) +
           LightGroup(c1, c1, c1),
       {FloatBits(2.0f), 1, FloatBits(4.0f), FloatBits(4.0f), FloatBits(2.0f), 2, 3,
        FloatBits(4.0f), FloatBits(2.0f)},
       0x44,
       0x80},
  };
  std::string section = "<lights>";
  // All cases share one section, so case i is light i+1.
  for (const Case& tc : cases) section += "<light>" + tc.groups + "</light>";
  section += "</lights>";
  SectionXml xml(section);
  PoolPtr lights = PoolOf<Light>();
  LoadLights(xml.Node(), lights.get(), false);
  ASSERT_EQ(lights->count, cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Light* light = Record<Light>(lights, uint32_t(i + 1));
    ASSERT_NE(light, nullptr);
    for (int v = 0; v < 3; ++v) {
      EXPECT_EQ(light->ambient[v], cases[i].slots[v]) << "ambient " << v;
      EXPECT_EQ(light->diffuse[v], cases[i].slots[3 + v]) << "diffuse " << v;
      EXPECT_EQ(light->position[v], cases[i].slots[6 + v]) << "position " << v;
    }
    // In the last case only c1 (ambient value 1, 0x40), c2 (diffuse value 2, 0x04) and c3
    // (position value 0, byte 1's 0x80) are curves. That gives 0x40 | 0x04 = 0x44 and 0x80.
    EXPECT_EQ(light->curveBits[0], cases[i].bits0);
    EXPECT_EQ(light->curveBits[1], cases[i].bits1);
  }
}

TEST(LoadLights, ABrokenLightIsReportedAndLeftBlack) {
  const std::string c = Value("dynamic", "9");
  // A group of three curve values with id 9, used to fill every good group.
  const std::string group = LightGroup(c, c, c);
  const std::vector<BrokenElementCase> cases = {
      {"two groups", "<light>" + group + group + "</light>", "light has no position group"},
      {"a group of two values", "<light>" + group + "<g>" + c + c + "</g>" + group + "</light>",
       "light diffuse group has fewer than 3 values"},
      {"a value without value",
       "<light>" + group + group + "<g>" + c + c + "<v type=\"dynamic\"/></g></light>",
       "missing attribute \"value\""},
      {"text where a group belongs", "<light>" + group + "red" + group + "</light>",
       "light group is not an element"},
      {"text where a value belongs",
       "<light><g>" + c + "x" + c + "</g>" + group + group + "</light>",
       "light value is not an element"},
  };
  for (const BrokenElementCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A good light follows each broken one.
    SectionXml xml("<lights>" + tc.element + "<light>" + group + group + group +
                   "</light></lights>");
    PoolPtr lights = PoolOf<Light>();
    testing::internal::CaptureStdout();
    LoadLights(xml.Node(), lights.get(), false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "loading.xmlz: lights section, element 1: " + tc.message + "\n");
    ASSERT_EQ(lights->count, 2u);
    const Light black = {};
    // The broken light is all zero: no values and no curve bits.
    EXPECT_EQ(memcmp(Record<Light>(lights, 1), &black, sizeof black), 0);
    // The good light's third position value is curve 9, and all three position bits of byte 1 are
    // set (0xE0).
    EXPECT_EQ(Record<Light>(lights, 2)->position[2], 9u);
    EXPECT_EQ(Record<Light>(lights, 2)->curveBits[1], 0xE0);
  }
}

// ---- generated meshes

class GenmeshPool {
 public:
  GenmeshPool() : pool_(PoolOf<Genmesh>()) {}
  // Releases each record's generated mesh and then its state, for every position, broken records
  // included.
  ~GenmeshPool() {
    for (uint32_t position = 1; position <= pool_->count; ++position) {
      Genmesh* g = static_cast<Genmesh*>(IdPoolGetAt(position, pool_.get()));
      GenmeshFree(g->kind, g->state, &g->mesh);
      free(g->state);
    }
  }
  IdPool* get() const { return pool_.get(); }
  const PoolPtr& pool() const { return pool_; }

 private:
  PoolPtr pool_;
};

TEST(LoadGenmeshes, KindMeshAndTheLeadingRunOfParameters) {
  // Parameters are read from the children only while they are named "p".
  SectionXml xml(
      "<genmeshes>"
      "<g type=\"2\"><p>4</p><p>0</p><q>9</q><p>5</p></g>"
      "<g type=\"0\"><p> 12abc</p></g>"
      "<g type=\"1\"><q>3</q></g>"
      "<g type=\"7\"><p>1</p></g>"
      "</genmeshes>");
  GenmeshPool genmeshes;
  LoadGenmeshes(xml.Node(), genmeshes.get(), false);
  ASSERT_EQ(genmeshes.get()->count, 4u);

  const Genmesh* spiral = Record<Genmesh>(genmeshes.pool(), 1);
  ASSERT_NE(spiral, nullptr);
  EXPECT_EQ(spiral->kind, kGenmeshSpiralDisc);
  EXPECT_EQ(spiral->paramCurves[0], 4u);
  EXPECT_EQ(spiral->paramCurves[1], 0u);
  EXPECT_EQ(spiral->paramCurves[2], 0u);  // "q" ends the run; the "p" after it is not read
  EXPECT_EQ(spiral->mesh.vertexCount, kSpiralDiscVertices);
  EXPECT_EQ(spiral->mesh.indexCount, kSpiralDiscIndices);

  const Genmesh* rain = Record<Genmesh>(genmeshes.pool(), 2);
  ASSERT_NE(rain, nullptr);
  // " 12abc" reads as 12: the leading blank is skipped and the text after the digits does not make
  // the element fail.
  EXPECT_EQ(rain->paramCurves[0], 12u);
  EXPECT_EQ(rain->mesh.vertexCount, kGenmeshGridVertices);
  ASSERT_NE(rain->state, nullptr);
  // The kind-0 mesh is left with a state whose first pointer is set.
  EXPECT_NE(*rain->state, nullptr);

  const Genmesh* wave = Record<Genmesh>(genmeshes.pool(), 3);
  ASSERT_NE(wave, nullptr);
  EXPECT_EQ(wave->kind, kGenmeshWaveGrid);
  // A first child not named "p" leaves no parameters, yet the element is not broken; only an
  // element with no children at all is.
  EXPECT_EQ(wave->paramCurves[0], 0u);
  EXPECT_EQ(wave->mesh.indexCount, kGenmeshGridIndices);

  // A kind past the table reaches GenmeshCreate as read and gets its empty mesh.
  const Genmesh* unknown = Record<Genmesh>(genmeshes.pool(), 4);
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->kind, 7u);
  EXPECT_EQ(unknown->paramCurves[0], 1u);
  EXPECT_EQ(unknown->mesh.vertexCount, 0u);
  EXPECT_EQ(unknown->mesh.positions, nullptr);
}

TEST(LoadGenmeshes, ABrokenGeneratedMeshIsReportedAndHasNoMesh) {
  // Thirty-three parameters, one past the limit of 32.
  std::string many = "<g type=\"0\">";
  for (int j = 0; j < 33; ++j) many += "<p>1</p>";
  many += "</g>";
  const std::vector<BrokenElementCase> cases = {
      {"no type", "<g><p>1</p></g>", "missing attribute \"type\""},
      {"no children", "<g type=\"0\"/>", "generated mesh has no children"},
      {"an empty parameter", "<g type=\"2\"><p>1</p><p/></g>", "missing text"},
      {"an element where a number belongs", "<g type=\"2\"><p><x/></p></g>",
       "<p> holds an element where a number is expected"},
      {"33 parameters", many, "generated mesh has more than 32 parameters"},
  };
  for (const BrokenElementCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The good element after each broken one is a spiral disc with parameter 3.
    SectionXml xml("<genmeshes>" + tc.element + "<g type=\"2\"><p>3</p></g></genmeshes>");
    GenmeshPool genmeshes;
    testing::internal::CaptureStdout();
    LoadGenmeshes(xml.Node(), genmeshes.get(), false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "loading.xmlz: generated meshes section, element 1: " + tc.message + "\n");
    ASSERT_EQ(genmeshes.get()->count, 2u);
    const Genmesh* broken = Record<Genmesh>(genmeshes.pool(), 1);
    // A broken element's record gets a kind above kGenmeshSpiralDisc and no generated mesh, like
    // the unknown kind 7 in the previous test.
    EXPECT_GT(broken->kind, kGenmeshSpiralDisc);
    EXPECT_EQ(broken->mesh.vertexCount, 0u);
    EXPECT_EQ(broken->mesh.indexCount, 0u);
    EXPECT_EQ(broken->mesh.positions, nullptr);
    EXPECT_EQ(broken->paramCurves[0], 0u);
    EXPECT_EQ(Record<Genmesh>(genmeshes.pool(), 2)->paramCurves[0], 3u);
    EXPECT_EQ(Record<Genmesh>(genmeshes.pool(), 2)->mesh.vertexCount, kSpiralDiscVertices);
  }
}

}  // namespace
