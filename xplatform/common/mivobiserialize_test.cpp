/*
 * Checks the byte format against streams built by hand, and the stream class by its positions. The
 * Put helpers append little-endian fields to a byte vector, so expected bytes do not depend on the
 * encoder under test. Container tests feed such vectors to decode or compare them with what Encode
 * returns, while ArrayRef and BundlerRef give the containers back at the end of the scope. Stream
 * tests drive bi_serialize_impl directly, once without a buffer, once over malloc'd memory and
 * once over a vector's memory that must be detached before the stream dies.
 */
#include "xplatform/common/mivobiserialize.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "xplatform/common/mivobicontainer.h"

namespace {

typedef std::vector<u8> Bytes;

// Shifts out the low byte first whatever the host's byte order: 0x48410001 becomes 01 00 41 48.
void Put32(Bytes* b, u32 v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<u8>(v >> (8 * i)));
}

Bytes Header(u32 magic, u32 count) {
  Bytes b;
  Put32(&b, magic);
  Put32(&b, count);
  return b;
}

// Takes the size field from the payload, so the record is consistent; the malformed cases write
// their fields with Put32 instead.
void PutRecord(Bytes* b, u32 kind, const Bytes& payload) {
  Put32(b, kind);
  Put32(b, static_cast<u32>(payload.size()));
  b->insert(b->end(), payload.begin(), payload.end());
}

// The zeroed array supplies the padding, and strnlen stops at 8, so an 8-byte name fills the key
// without a terminator.
void PutKey(Bytes* b, const char* name) {
  char key[8] = {};
  memcpy(key, name, strnlen(name, 8));
  b->insert(b->end(), key, key + 8);
}

// Copies the malloc'd encoding into a vector and frees it, so callers can compare by value.
template <typename Container>
Bytes Encode(Container* c) {
  void* data = nullptr;
  u32 len = 0;
  EXPECT_TRUE(c->encode(&data, &len));
  Bytes b(static_cast<u8*>(data), static_cast<u8*>(data) + len);
  free(data);
  return b;
}

// Holds the creator's reference for one scope. The null initialiser of p runs before the
// constructor body, so it does not overwrite what create stored.
struct ArrayRef {
  ArrayRef() { bi_array_create(&p); }
  ~ArrayRef() { p->Release(); }
  bi_array* operator->() { return p; }
  bi_array* p = nullptr;
};

struct BundlerRef {
  BundlerRef() { bi_bundler_create(&p); }
  ~BundlerRef() { p->Release(); }
  bi_bundler* operator->() { return p; }
  bi_bundler* p = nullptr;
};

TEST(BiSerializeFormat, KnownEncodings) {
  ArrayRef empty;
  EXPECT_EQ((Bytes{0x01, 0x00, 0x41, 0x48, 0, 0, 0, 0}), Encode(empty.p));

  ArrayRef one;
  ASSERT_TRUE(one->insert_scalar(-1, int32_t{5}));
  // 20 bytes: magic, count 1, kind 7 (S32), size 4, then the value 5.
  EXPECT_EQ((Bytes{0x01, 0x00, 0x41, 0x48, 1, 0, 0, 0, 7, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0}),
            Encode(one.p));

  BundlerRef text;
  ASSERT_TRUE(text->put_text("k", "ab", 2));
  // 26 bytes: the 8-byte header, key 6B with seven zero bytes, kind 0x0B (11, text), size 2 and
  // the two characters.
  EXPECT_EQ((Bytes{0x01, 0x00, 0x42, 0x48, 1, 0, 0, 0, 0x6B, 0, 0, 0, 0, 0, 0, 0,
                   0x0B, 0, 0, 0, 2, 0, 0, 0, 0x61, 0x62}),
            Encode(text.p));

  ArrayRef outer;
  bi_array* inner = nullptr;
  ASSERT_TRUE(outer->insert_new_array(-1, &inner));
  // The new array comes with a reference for the caller. Releasing it leaves the element in outer,
  // as the encoding below shows.
  inner->Release();
  Bytes expected = Header(kBiArrayMagic, 1);
  // The nested array's size field is 8, the length of an empty array's header.
  PutRecord(&expected, BI_KIND_ARRAY, Header(kBiArrayMagic, 0));
  EXPECT_EQ(expected, Encode(outer.p));
}

TEST(BiSerializeFormat, DecodeRejectsMalformedInput) {
  Bytes short_record = Header(kBiArrayMagic, 1);
  Put32(&short_record, BI_KIND_S32);
  Put32(&short_record, 4);
  short_record.push_back(5);  // 3 of the 4 payload bytes missing

  Bytes huge_text = Header(kBiBundlerMagic, 1);
  PutKey(&huge_text, "t");
  Put32(&huge_text, BI_KIND_TEXT);
  Put32(&huge_text, 0xFFFFFFFF);  // + 1 for the terminator wraps to 0
  // Only 16 bytes stand behind the huge size, so there is something to misread if the wrapped size
  // were used.
  huge_text.insert(huge_text.end(), 16, 'x');

  Bytes huge_bytes = Header(kBiArrayMagic, 1);
  Put32(&huge_bytes, BI_KIND_BYTES);
  Put32(&huge_bytes, 0xFFFFFFFF);

  // Two good records follow the impossible count, so a decoder that has already stored them must
  // drop them again.
  Bytes huge_count = Header(kBiArrayMagic, 0xFFFFFFFF);
  PutRecord(&huge_count, BI_KIND_U8, {1});
  PutRecord(&huge_count, BI_KIND_U8, {2});

  Bytes truncated_nested = Header(kBiArrayMagic, 1);
  Put32(&truncated_nested, BI_KIND_BUNDLER);
  // The nested size promises 8 bytes, but only the 4-byte magic follows.
  Put32(&truncated_nested, 8);
  Put32(&truncated_nested, kBiBundlerMagic);

  const struct {
    const char* name;
    Bytes bytes;
    bool as_bundler;
  } cases[] = {
      {"bundler magic read as an array", Header(kBiBundlerMagic, 0), false},
      {"array magic read as a bundler", Header(kBiArrayMagic, 0), true},
      {"short header", Bytes{0x01, 0x00, 0x41, 0x48, 0}, false},
      {"no bytes", Bytes{}, false},
      {"short record", short_record, false},
      {"text size 0xFFFFFFFF", huge_text, true},
      {"bytes size 0xFFFFFFFF", huge_bytes, false},
      {"count 0xFFFFFFFF", huge_count, false},
      {"truncated nested", truncated_nested, false},
  };
  // Each case gets fresh containers, so a failure in one cannot affect the next; the case name is
  // printed with a failed expectation.
  for (const auto& c : cases) {
    ArrayRef array;
    BundlerRef bundler;
    // Something held before: a failed decode empties the container.
    ASSERT_TRUE(array->insert_scalar(-1, true));
    ASSERT_TRUE(bundler->put_scalar("x", true));
    // data() of an empty vector may or may not be null, so null is passed explicitly to make the
    // "no bytes" case definite.
    const u8* data = c.bytes.empty() ? nullptr : c.bytes.data();
    const u32 size = static_cast<u32>(c.bytes.size());
    if (c.as_bundler) {
      EXPECT_FALSE(bundler->decode(data, size)) << c.name;
      char name[9];
      EXPECT_FALSE(bundler->get_entry(0, name, nullptr, nullptr)) << c.name;
    } else {
      EXPECT_FALSE(array->decode(data, size)) << c.name;
      EXPECT_EQ(0u, array->get_count()) << c.name;
    }
  }
}

// Each level is an array holding the next as its only element.
Bytes Nested(int depth) {
  // Builds from the inside out: an empty array of 8 bytes, wrapped depth times. Each wrap adds 16
  // bytes, an array header plus a record header, so Nested(64) has 8 + 64 * 16 = 1032 bytes.
  Bytes b = Header(kBiArrayMagic, 0);
  for (int i = 0; i < depth; ++i) {
    Bytes outer = Header(kBiArrayMagic, 1);
    PutRecord(&outer, BI_KIND_ARRAY, b);
    b.swap(outer);
  }
  return b;
}

TEST(BiSerializeFormat, NestingIsBounded) {
  ArrayRef array;
  // Pins both sides of the limit: 64 wraps around the innermost array decode, 65 do not. The
  // temporary vector lives until the full expression ends, so the pointer stays valid during
  // decode.
  EXPECT_TRUE(array->decode(Nested(64).data(), static_cast<u32>(Nested(64).size())));
  EXPECT_EQ(Nested(64), Encode(array.p));
  EXPECT_FALSE(array->decode(Nested(65).data(), static_cast<u32>(Nested(65).size())));

  // 10,000 levels by their headers alone: fails before it runs deep.
  Bytes deep;
  // Each level is 16 bytes whose size field claims an empty payload, although more levels follow
  // it.
  for (int i = 0; i < 10000; ++i) {
    Put32(&deep, kBiArrayMagic);
    Put32(&deep, 1);
    Put32(&deep, BI_KIND_ARRAY);
    Put32(&deep, 0);
  }
  EXPECT_FALSE(array->decode(deep.data(), static_cast<u32>(deep.size())));
  EXPECT_EQ(0u, array->get_count());

  // A container that holds itself cannot be encoded.
  ASSERT_TRUE(array->insert_array(-1, array.p));
  void* data = nullptr;
  u32 len = 0;
  EXPECT_FALSE(array->encode(&data, &len));
  EXPECT_EQ(nullptr, data);
  ASSERT_TRUE(array->remove_array(0));  // breaks the cycle
}

TEST(BiSerializeFormat, RoundTrips) {
  // An 8-byte key carries no terminator and survives.
  BundlerRef bundler;
  ASSERT_TRUE(bundler->put_scalar("abcdefgh", u32{7}));
  Bytes encoded = Encode(bundler.p);
  // The first key starts at offset 8, right after the magic and the count.
  EXPECT_EQ(0, memcmp(encoded.data() + 8, "abcdefgh", 8));
  BundlerRef decoded;
  ASSERT_TRUE(decoded->decode(encoded.data(), static_cast<u32>(encoded.size())));
  u32 value = 0;
  EXPECT_TRUE(decoded->get_scalar("abcdefgh", &value));
  EXPECT_EQ(7u, value);

  // An unknown kind is kept with its size and written back unchanged.
  Bytes unknown = Header(kBiArrayMagic, 2);
  // Kind 20 lies outside the defined codes 1 to 14, so just the size field tells how far the
  // record reaches.
  PutRecord(&unknown, 20, {'x', 'y', 'z'});
  PutRecord(&unknown, BI_KIND_S32, {1, 2});  // a known kind of odd size too
  ArrayRef array;
  ASSERT_TRUE(array->decode(unknown.data(), static_cast<u32>(unknown.size())));
  u32 kind = 0;
  EXPECT_TRUE(array->get_kind(0, &kind));
  EXPECT_EQ(20u, kind);
  int32_t s32;
  // The record claims S32 but holds 2 bytes; the getter must refuse it instead of reading 4.
  EXPECT_FALSE(array->get_scalar(1, &s32));
  EXPECT_EQ(unknown, Encode(array.p));

  // Object elements are written as headers and read back as empty ones.
  ArrayRef objects;
  BundlerRef held;
  ASSERT_TRUE(objects->insert_object(-1, held.p));
  ASSERT_TRUE(objects->insert_scalar(-1, u8{9}));
  Bytes with_object = Encode(objects.p);
  Bytes expected = Header(kBiArrayMagic, 2);
  Put32(&expected, BI_KIND_OBJECT);
  // The size field says 8 although no payload follows, so the next record starts directly behind
  // it.
  Put32(&expected, 8);
  PutRecord(&expected, BI_KIND_U8, {9});
  EXPECT_EQ(expected, with_object);
  ArrayRef back;
  ASSERT_TRUE(back->decode(with_object.data(), static_cast<u32>(with_object.size())));
  ASSERT_EQ(2u, back->get_count());
  // Starts as a non-null pointer, so finding null afterwards proves that the getter wrote it.
  bi_object* obj = held.p;
  EXPECT_TRUE(back->get_object(0, &obj));
  EXPECT_EQ(nullptr, obj);
  u8 byte = 0;
  // Reading 9 here shows that the decoder did not skip 8 bytes for the object record.
  EXPECT_TRUE(back->get_scalar(1, &byte));
  EXPECT_EQ(9, byte);
  EXPECT_EQ(with_object, Encode(back.p));
}

TEST(BiSerializeStream, MeasuringAndSeeking) {
  bi_serialize_impl measure;
  measure.write("abcdef", 6);
  EXPECT_EQ(6u, measure.tell());
  // Without a buffer the size is 0, so whence 2 returns to 0 and the offset 12345 has no effect.
  EXPECT_TRUE(measure.seek(2, 12345));
  EXPECT_EQ(0u, measure.tell());
  EXPECT_TRUE(measure.seek(1, 3));
  EXPECT_TRUE(measure.seek(1, -1));
  EXPECT_EQ(2u, measure.tell());
  EXPECT_FALSE(measure.seek(3, 0));
  EXPECT_EQ(2u, measure.tell());

  // Writes past the end copy what fits and still advance.
  bi_serialize_impl stream(malloc(4), 4);
  stream.write("xyz", 3);
  // The position is 3 in a 4-byte buffer: '1' fits, '2' is dropped, and the position still moves
  // to 5.
  stream.write("12", 2);
  EXPECT_EQ(5u, stream.tell());
  stream.seek(0, 10);
  stream.write("!", 1);  // beyond the end: nothing copied
  void* data = nullptr;
  u32 len = 0;
  // Ownership passes to the test, which frees the buffer. The reported length is the position, 10
  // + 1 = 11, not the buffer's size, so the comparison below stays within 4 bytes.
  stream.detach(&data, &len, true);
  EXPECT_EQ(11u, len);
  EXPECT_EQ(0, memcmp(data, "xyz1", 4));
  free(data);
}

TEST(BiSerializeStream, ReadsNeverMoveOnFailure) {
  Bytes bytes;
  Put32(&bytes, 0x11223344);
  Put32(&bytes, 2);
  bytes.push_back('h');
  bytes.push_back('i');
  // The stream would free this memory on destruction, but it belongs to the vector. The checks
  // here are EXPECTs, which carry on after a failure, so the final detach is still reached.
  bi_serialize_impl stream(bytes.data(), static_cast<u32>(bytes.size()));
  EXPECT_FALSE(stream.expect_u32(0x11223345, true));
  EXPECT_EQ(0u, stream.tell());
  EXPECT_TRUE(stream.expect_u32(0x11223344, false));
  EXPECT_EQ(0u, stream.tell());
  EXPECT_TRUE(stream.expect_u32(0x11223344, true));
  EXPECT_EQ(4u, stream.tell());

  const void* ref = nullptr;
  EXPECT_TRUE(stream.read_block_ref(&ref));
  // The 4-byte length at 4 was consumed, its 2 bytes were not; the reference and the position both
  // denote offset 8.
  EXPECT_EQ(8u, stream.tell());
  EXPECT_EQ(0, memcmp(ref, "hi", 2));

  char buffer[4];
  EXPECT_FALSE(stream.read(buffer, 3));
  EXPECT_EQ(8u, stream.tell());
  EXPECT_TRUE(stream.read(buffer, 2));

  // A length that would wrap pos + n is refused.
  stream.seek(0, 4);
  const u32 wrapping = 0xFFFFFFFC;
  // Replaces the length 2. From position 8, adding 0xFFFFFFFC wraps to 4, which would look in
  // range if the sum were compared with the size of 10.
  memcpy(bytes.data() + 4, &wrapping, 4);
  EXPECT_FALSE(stream.read_block_ref(&ref));
  EXPECT_EQ(4u, stream.tell());

  // Past the end every read fails.
  stream.seek(0, 100);
  // Even a read of 0 bytes is refused at position 100 of 10.
  EXPECT_FALSE(stream.read(buffer, 0));
  stream.detach(nullptr, nullptr, true);  // the bytes are not the stream's
}

TEST(BiSerializeStream, BlockWriteAndDetachWithoutRelease) {
  bi_serialize_impl measure;
  measure.write_block("abc", 3);
  // Starts non-null so that the null seen afterwards must come from detach.
  void* data = &measure;
  u32 len = 0;
  measure.detach(&data, &len, false);
  EXPECT_EQ(nullptr, data);
  // 4 bytes of length field plus 3 of data; without release the position is kept.
  EXPECT_EQ(7u, len);
  EXPECT_EQ(7u, measure.tell());
}

}  // namespace
