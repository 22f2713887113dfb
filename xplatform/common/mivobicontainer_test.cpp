/*
 * Drives the array and bundler containers through their public interfaces, checking index and name
 * rules, kind checks, replacement in place, reference ownership and a hand-built encoding. Scoped
 * holders create a container and drop its creator's reference at the end of the test, while
 * references handed out by getters and by the insert_new and put_new calls are released by hand. A
 * probe object exposes its count and its destruction, so ownership is checked exactly. A table
 * with one put per kind lets one test try each pair of kinds against each other.
 */
#include "xplatform/common/mivobicontainer.h"

#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

// An object whose destruction the test can see.
class Probe : public bi_object {
 public:
  // The flag is borrowed: it must outlive the probe, because the destructor writes through it.
  explicit Probe(bool* destroyed) : destroyed_(destroyed) {}
  ~Probe() override { *destroyed_ = true; }
  bool is_kind_of(const char* name) override { return false; }
  // Reads the counter inherited from the base, so a test can compare exact counts and not just
  // notice the destruction.
  int refs() const { return count_.load(); }

 private:
  bool* destroyed_;
};

// Owns the creator's reference for one scope. It must not be copied, as both copies would release
// the same reference. The initialiser of p runs before the constructor body, so the created
// pointer is not overwritten.
struct ArrayRef {
  ArrayRef() { EXPECT_TRUE(bi_array_create(&p)); }
  ~ArrayRef() { p->Release(); }
  bi_array* operator->() { return p; }
  bi_array* p = nullptr;
};

// Same ownership as ArrayRef; p is passed on where a plain pointer is needed, as in the calls
// through KindPut.
struct BundlerRef {
  BundlerRef() { EXPECT_TRUE(bi_bundler_create(&p)); }
  ~BundlerRef() { p->Release(); }
  bi_bundler* operator->() { return p; }
  bi_bundler* p = nullptr;
};

// Reads the whole array as int32_t. An element of another kind fails the check but still adds -1,
// since a failed get leaves v alone, so later values keep their positions in the comparison.
std::vector<int32_t> Values(bi_array* a) {
  std::vector<int32_t> values;
  for (u32 i = 0; i < a->get_count(); ++i) {
    int32_t v = -1;
    EXPECT_TRUE(a->get_scalar(static_cast<int>(i), &v));
    values.push_back(v);
  }
  return values;
}

TEST(BiContainerArray, InsertIndexRules) {
  const struct {
    int index;
    bool ok;
    std::vector<int32_t> after;  // starting from {10, 20}
  } cases[] = {
      {-1, true, {10, 20, 7}}, {5, true, {10, 20, 7}}, {2, true, {10, 20, 7}},
      {0, true, {7, 10, 20}},  {1, true, {10, 7, 20}}, {-2, false, {10, 20}},
  };
  // Each case starts from a fresh {10, 20}. With a count of 2, index 2 and index 5 both append
  // like -1, while -2 is refused and changes nothing.
  for (const auto& c : cases) {
    ArrayRef a;
    ASSERT_TRUE(a->insert_scalar(-1, int32_t{10}));
    ASSERT_TRUE(a->insert_scalar(-1, int32_t{20}));
    EXPECT_EQ(c.ok, a->insert_scalar(c.index, int32_t{7})) << c.index;
    EXPECT_EQ(c.after, Values(a.p)) << c.index;
  }
  ArrayRef empty;
  // With a count of 0 index 5 is beyond the end, so the value lands at position 0 and no gap is
  // made.
  EXPECT_TRUE(empty->insert_scalar(5, int32_t{7}));
  EXPECT_EQ(std::vector<int32_t>{7}, Values(empty.p));
}

TEST(BiContainerArray, EveryScalarKindKeepsItsOwnSlot) {
  ArrayRef a;
  // The type of each argument selects the overload and with it the stored kind, so the braces and
  // suffixes matter more than the values.
  ASSERT_TRUE(a->insert_scalar(-1, true));
  ASSERT_TRUE(a->insert_scalar(-1, int8_t{-3}));
  ASSERT_TRUE(a->insert_scalar(-1, u8{250}));
  ASSERT_TRUE(a->insert_scalar(-1, int16_t{-300}));
  ASSERT_TRUE(a->insert_scalar(-1, u16{60000}));
  ASSERT_TRUE(a->insert_scalar(-1, int32_t{-70000}));
  ASSERT_TRUE(a->insert_scalar(-1, u32{4000000000u}));
  ASSERT_TRUE(a->insert_scalar(-1, int64_t{-5000000000}));
  ASSERT_TRUE(a->insert_scalar(-1, u64{18000000000000000000u}));
  for (int i = 0; i < 9; ++i) {
    u32 kind = 0;
    EXPECT_TRUE(a->get_kind(i, &kind));
    // Relies on the scalar kinds being consecutive and inserted in that order: i = 5 is the
    // int32_t, whose kind is BI_KIND_BOOL + 5.
    EXPECT_EQ(static_cast<u32>(BI_KIND_BOOL + i), kind);
  }
  bool b = false;
  int8_t s8 = 0;
  u8 u_8 = 0;
  int16_t s16 = 0;
  u16 u_16 = 0;
  int32_t s32 = 0;
  u32 u_32 = 0;
  int64_t s64 = 0;
  u64 u_64 = 0;
  EXPECT_TRUE(a->get_scalar(0, &b) && b);
  EXPECT_TRUE(a->get_scalar(1, &s8) && s8 == -3);
  EXPECT_TRUE(a->get_scalar(2, &u_8) && u_8 == 250);
  EXPECT_TRUE(a->get_scalar(3, &s16) && s16 == -300);
  EXPECT_TRUE(a->get_scalar(4, &u_16) && u_16 == 60000);
  EXPECT_TRUE(a->get_scalar(5, &s32) && s32 == -70000);
  EXPECT_TRUE(a->get_scalar(6, &u_32) && u_32 == 4000000000u);
  EXPECT_TRUE(a->get_scalar(7, &s64) && s64 == -5000000000);
  EXPECT_TRUE(a->get_scalar(8, &u_64) && u_64 == 18000000000000000000u);
  // Same width, other kind: not found, output untouched.
  u_32 = 99;
  EXPECT_FALSE(a->get_scalar(5, &u_32));
  EXPECT_EQ(99u, u_32);
  // Nine elements occupy 0 to 8, so 9 is the first index out of range.
  EXPECT_FALSE(a->get_scalar(9, &u_32));
  // A removal under the wrong kind must leave the element there, which the successful removal
  // after it confirms.
  EXPECT_FALSE(a->remove_scalar(5, BI_KIND_U32));
  EXPECT_TRUE(a->remove_scalar(5, BI_KIND_S32));
  EXPECT_EQ(8u, a->get_count());
  EXPECT_TRUE(a->get_scalar(5, &u_32));  // the next element moved down
}

TEST(BiContainerArray, TextAndBytes) {
  ArrayRef a;
  EXPECT_FALSE(a->insert_text(-1, "x", 0));
  EXPECT_FALSE(a->insert_text(-1, nullptr, 3));
  EXPECT_FALSE(a->insert_bytes(-1, "x", 0));
  // Only 3 of the 5 characters are stored, so the length argument decides and not the terminator
  // of the source.
  ASSERT_TRUE(a->insert_text(-1, "hello", 3));
  // The data starts with a 0 byte, so any code that measured it as a string would store nothing.
  ASSERT_TRUE(a->insert_bytes(-1, "\0\1\2", 3));
  const char* text = nullptr;
  u32 len = 0;
  ASSERT_TRUE(a->get_text(0, &text, &len));
  EXPECT_EQ(3u, len);
  // Comparing as a string works because a 0 byte follows the payload; it is not part of the
  // reported length 3.
  EXPECT_STREQ("hel", text);
  EXPECT_FALSE(a->get_text(1, &text, &len));
  tag_bi_buf copy;
  ASSERT_TRUE(a->get_bytes_copy(1, copy));
  EXPECT_EQ(3u, copy.size());
  EXPECT_EQ(0, memcmp(copy.data(), "\0\1\2", 3));
  EXPECT_FALSE(a->get_bytes_copy(0, copy));
  EXPECT_TRUE(a->remove_scalar(0, BI_KIND_TEXT));
  // Index 0 again: removing the text moved the bytes element down from 1.
  EXPECT_TRUE(a->remove_scalar(0, BI_KIND_BYTES));
  EXPECT_EQ(0u, a->get_count());
}

TEST(BiContainerArray, NewContainersAndObjectsCarryReferences) {
  ArrayRef a;
  bi_array* child = nullptr;
  // The new array now has two references, one for child and one owned by the element. Filling it
  // through child changes what the parent holds.
  ASSERT_TRUE(a->insert_new_array(-1, &child));
  ASSERT_TRUE(child->insert_scalar(-1, int32_t{42}));
  child->Release();  // the parent keeps it alive
  bi_array* again = nullptr;
  ASSERT_TRUE(a->get_array(0, &again));
  EXPECT_EQ(std::vector<int32_t>{42}, Values(again));
  bi_array_read* read = nullptr;
  ASSERT_TRUE(a->get_array(0, &read));
  EXPECT_EQ(again, read);
  // Each successful get added its own reference, so read and again are released separately
  // although they are the same object.
  read->Release();
  again->Release();
  // The cast picks between the bi_array and bi_array_read overloads; a bare nullptr would be
  // ambiguous.
  EXPECT_FALSE(a->get_array(0, static_cast<bi_array**>(nullptr)));
  bi_bundler* wrong = nullptr;
  EXPECT_FALSE(a->get_bundler(0, &wrong));
  // A failed insert leaves the new container with the caller alone.
  bi_bundler* fresh = nullptr;
  // The container is created and stored in fresh before the insertion is refused for its index, so
  // the caller has one to release even on false.
  EXPECT_FALSE(a->insert_new_bundler(-5, &fresh));
  ASSERT_NE(nullptr, fresh);
  EXPECT_EQ(1u, a->get_count());
  EXPECT_TRUE(fresh->Release());

  bool destroyed = false;
  Probe* probe = new Probe(&destroyed);
  ASSERT_TRUE(a->insert_object(0, probe));
  // One reference from creation and one owned by the element; the get below makes it 3, and the
  // two releases bring it down to the element's alone.
  EXPECT_EQ(2, probe->refs());
  bi_object* got = nullptr;
  ASSERT_TRUE(a->get_object(0, &got));
  EXPECT_EQ(probe, got);
  EXPECT_EQ(3, probe->refs());
  got->Release();
  probe->Release();
  EXPECT_FALSE(destroyed);
  // The probe went in at 0 and pushed the child array to 1, so an array removal at 0 meets the
  // wrong kind and must not release the probe.
  EXPECT_FALSE(a->remove_array(0));
  EXPECT_TRUE(a->remove_object(0));
  EXPECT_TRUE(destroyed);

  EXPECT_TRUE(a->is_kind_of("bi_array_read"));
  EXPECT_TRUE(a->is_kind_of("bi_object"));
  EXPECT_FALSE(a->is_kind_of("bi_bundler"));
  EXPECT_FALSE(a->is_kind_of(nullptr));
  EXPECT_FALSE(a->reserved_query());
}

TEST(BiContainerBundler, NamesOfEightAndNineBytes) {
  BundlerRef b;
  // Eight bytes fill the key completely and leave no room for a terminator, so this is the longest
  // name that works.
  const char* eight = "12345678";
  const char* nine = "123456789";
  int32_t v = 0;
  EXPECT_TRUE(b->put_scalar(eight, int32_t{8}));
  EXPECT_TRUE(b->get_scalar(eight, &v));
  EXPECT_EQ(8, v);
  EXPECT_FALSE(b->put_scalar(nine, int32_t{9}));
  // A nine-byte name must fail and not be cut to eight bytes, or it would find the element stored
  // under "12345678".
  EXPECT_FALSE(b->get_scalar(nine, &v));
  EXPECT_FALSE(b->put_text(nine, "t", 1));
  EXPECT_FALSE(b->remove_scalar(nine, BI_KIND_S32));
  EXPECT_TRUE(b->remove_scalar(eight, BI_KIND_S32));
  EXPECT_FALSE(b->put_scalar(nullptr, int32_t{1}));
}

TEST(BiContainerBundler, PutReplacesInPlaceAndRefusesAnotherKind) {
  BundlerRef b;
  ASSERT_TRUE(b->put_scalar("a", int32_t{1}));
  ASSERT_TRUE(b->put_text("b", "x", 1));
  ASSERT_TRUE(b->put_scalar("c", u32{3}));

  EXPECT_FALSE(b->put_scalar("c", int32_t{9}));  // holds kind 8
  u32 c = 0;
  EXPECT_TRUE(b->get_scalar("c", &c));
  EXPECT_EQ(3u, c);
  int32_t wrong = 0;
  EXPECT_FALSE(b->get_scalar("c", &wrong));

  EXPECT_TRUE(b->put_scalar("a", int32_t{100}));
  // Only the kind has to match, not the size: the text grows from 1 to 2 bytes and keeps position
  // 1.
  EXPECT_TRUE(b->put_text("b", "yz", 2));
  const char* expected_names[] = {"a", "b", "c"};
  char name[9];
  u32 kind = 0, size = 0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(b->get_entry(i, name, &kind, &size));
    EXPECT_STREQ(expected_names[i], name);
  }
  EXPECT_FALSE(b->get_entry(3, name, &kind, &size));
  EXPECT_FALSE(b->get_entry(0, nullptr, &kind, &size));
  ASSERT_TRUE(b->get_entry(1, name, &kind, &size));
  EXPECT_EQ(static_cast<u32>(BI_KIND_TEXT), kind);
  // The size counts the text's bytes without the 0 that follows them.
  EXPECT_EQ(2u, size);
  int32_t a = 0;
  EXPECT_TRUE(b->get_scalar("a", &a));
  EXPECT_EQ(100, a);

  BundlerRef empty;
  EXPECT_FALSE(empty->get_entry(0, name, &kind, &size));
}

// One put per kind, each with a value of its own.
struct KindPut {
  u32 kind;
  std::function<bool(bi_bundler*, const char*)> put;
};

// Fourteen entries, one for each kind. The test below uses them both as the element held and as
// the put to be refused, so a new kind needs an entry here to be covered.
std::vector<KindPut> PutsOfEveryKind() {
  return {
      {BI_KIND_OBJECT, [](bi_bundler* b, const char* k) { return b->put_object(k, nullptr); }},
      {BI_KIND_BOOL, [](bi_bundler* b, const char* k) { return b->put_scalar(k, true); }},
      {BI_KIND_S8, [](bi_bundler* b, const char* k) { return b->put_scalar(k, int8_t{1}); }},
      {BI_KIND_U8, [](bi_bundler* b, const char* k) { return b->put_scalar(k, u8{1}); }},
      {BI_KIND_S16, [](bi_bundler* b, const char* k) { return b->put_scalar(k, int16_t{1}); }},
      {BI_KIND_U16, [](bi_bundler* b, const char* k) { return b->put_scalar(k, u16{1}); }},
      {BI_KIND_S32, [](bi_bundler* b, const char* k) { return b->put_scalar(k, int32_t{1}); }},
      {BI_KIND_U32, [](bi_bundler* b, const char* k) { return b->put_scalar(k, u32{1}); }},
      {BI_KIND_S64, [](bi_bundler* b, const char* k) { return b->put_scalar(k, int64_t{1}); }},
      {BI_KIND_U64, [](bi_bundler* b, const char* k) { return b->put_scalar(k, u64{1}); }},
      {BI_KIND_TEXT, [](bi_bundler* b, const char* k) { return b->put_text(k, "t", 1); }},
      {BI_KIND_BYTES, [](bi_bundler* b, const char* k) { return b->put_bytes(k, "b", 1); }},
      {BI_KIND_BUNDLER,
       [](bi_bundler* b, const char* k) {
         bi_bundler* nested = nullptr;
         const bool ok = b->put_new_bundler(k, &nested);
         // Released whatever ok says, because a refused put can still have handed out the new
         // container. After a successful put the bundler keeps its own reference.
         if (nested) nested->Release();
         return ok;
       }},
      {BI_KIND_ARRAY,
       [](bi_bundler* b, const char* k) {
         bi_array* nested = nullptr;
         const bool ok = b->put_new_array(k, &nested);
         if (nested) nested->Release();
         return ok;
       }},
  };
}

TEST(BiContainerBundler, EveryKindReplacesInPlaceAndRefusesAnother) {
  const std::vector<KindPut> puts = PutsOfEveryKind();
  // Each of the 14 kinds is held once and challenged by the 13 others, giving 182 refused pairs.
  for (const KindPut& held : puts) {
    BundlerRef b;
    // The neighbours make the position visible: an element that was removed and appended again
    // would end up at 2, not at 1.
    ASSERT_TRUE(b->put_scalar("first", true));
    ASSERT_TRUE(held.put(b.p, "name"));
    ASSERT_TRUE(b->put_scalar("last", true));
    EXPECT_TRUE(held.put(b.p, "name")) << held.kind;
    for (const KindPut& other : puts) {
      if (other.kind != held.kind) {
        EXPECT_FALSE(other.put(b.p, "name")) << held.kind << " then " << other.kind;
      }
    }
    // Still three elements, the replaced one in the middle.
    char name[9];
    u32 kind = 0, size = 0;
    ASSERT_TRUE(b->get_entry(1, name, &kind, &size));
    EXPECT_STREQ("name", name);
    EXPECT_EQ(held.kind, kind);
    EXPECT_FALSE(b->get_entry(3, name, &kind, &size));
    // Removal checks the kind too.
    const bool removed = held.kind == BI_KIND_OBJECT    ? b->remove_object("name")
                         : held.kind == BI_KIND_BUNDLER ? b->remove_bundler("name")
                         : held.kind == BI_KIND_ARRAY   ? b->remove_array("name")
                                                        : b->remove_scalar("name", held.kind);
    EXPECT_TRUE(removed) << held.kind;
    // No element of that name is left, so neither the repeated put nor a refused one had added a
    // second.
    EXPECT_FALSE(b->get_kind("name", &kind));
  }
}

TEST(BiContainerBundler, EmptyTextAndBytes) {
  BundlerRef b;
  // Unlike insert_text on an array, a bundler accepts an empty text, provided the pointer is not
  // null.
  ASSERT_TRUE(b->put_text("t", "", 0));
  const char* text = nullptr;
  // Starts at 9 so that the 0 checked below must have been written by the call.
  u32 len = 9;
  ASSERT_TRUE(b->get_text("t", &text, &len));
  EXPECT_EQ(0u, len);
  EXPECT_STREQ("", text);
  EXPECT_FALSE(b->put_text("u", nullptr, 0));
  EXPECT_TRUE(b->put_bytes("z", nullptr, 0));
  EXPECT_FALSE(b->put_bytes("z", nullptr, 1));
  tag_bi_buf keep("old", 3);
  EXPECT_TRUE(b->get_bytes_copy("z", keep));
  EXPECT_EQ(3u, keep.size());  // no bytes: left as it was
  ASSERT_TRUE(b->put_buf("z", tag_bi_buf("abc", 3)));
  EXPECT_TRUE(b->get_bytes_copy("z", keep));
  EXPECT_EQ(0, memcmp(keep.data(), "abc", 3));
  u32 kind = 5;
  EXPECT_FALSE(b->get_kind("missing", &kind));
  // The kind is cleared before the lookup, so here an output changes even though the call fails.
  EXPECT_EQ(0u, kind);
  EXPECT_TRUE(b->get_kind("z", &kind));
  EXPECT_EQ(static_cast<u32>(BI_KIND_BYTES), kind);
}

TEST(BiContainerBundler, PutObjectOfTheHeldObjectKeepsItsCount) {
  BundlerRef b;
  bool destroyed = false;
  Probe* probe = new Probe(&destroyed);
  ASSERT_TRUE(b->put_object("o", probe));
  EXPECT_EQ(2, probe->refs());
  // The new record's reference is added before the old record gives up its own, so the count goes
  // from 2 to 3 and back to 2.
  ASSERT_TRUE(b->put_object("o", probe));
  EXPECT_EQ(2, probe->refs());
  EXPECT_FALSE(destroyed);
  EXPECT_FALSE(b->put_scalar("o", true));
  probe->Release();
  EXPECT_FALSE(destroyed);
  // A null object has the same kind, so the put is accepted; freeing the old record drops the
  // probe's last reference.
  ASSERT_TRUE(b->put_object("o", nullptr));
  EXPECT_TRUE(destroyed);
  // A non-null marker that is never dereferenced: it shows that a held null is reported as success
  // with the output set to null.
  bi_object* got = reinterpret_cast<bi_object*>(1);
  EXPECT_TRUE(b->get_object("o", &got));
  EXPECT_EQ(nullptr, got);
}

TEST(BiContainerBundler, NestedContainersByName) {
  BundlerRef b;
  bi_array* array = nullptr;
  ASSERT_TRUE(b->put_new_array("list", &array));
  array->Release();
  bi_bundler* child = nullptr;
  ASSERT_TRUE(b->put_new_bundler("child", &child));
  // The child is filled after it was put, and the value is found through the parent below because
  // the element holds the object itself, not a copy.
  ASSERT_TRUE(child->put_scalar("n", u16{5}));
  child->Release();
  EXPECT_FALSE(b->put_bundler("x", nullptr));

  bi_bundler_read* read = nullptr;
  ASSERT_TRUE(b->get_bundler("child", &read));
  u16 n = 0;
  EXPECT_TRUE(read->get_scalar("n", &n));
  EXPECT_EQ(5, n);
  read->Release();
  bi_array_read* list = nullptr;
  EXPECT_TRUE(b->get_array("list", &list));
  list->Release();
  // The name exists but holds a bundler. A refused get hands out no reference, so no release
  // follows it.
  EXPECT_FALSE(b->get_array("child", &list));
  EXPECT_FALSE(b->remove_array("child"));
  EXPECT_TRUE(b->remove_bundler("child"));
  EXPECT_TRUE(b->remove_array("list"));
  EXPECT_TRUE(b->is_kind_of("bi_bundler_read"));
  EXPECT_FALSE(b->is_kind_of("bi_array"));
}

TEST(BiContainerBundler, DuplicateNamesFromDecode) {
  // The header is the magic that decode expects, then the count 2. Each record adds 8 key bytes,
  // kind, size and a 4-byte value, 20 in all, so the encoding is 8 + 2 * 20 = 48 bytes.
  std::vector<u8> bytes = {0x01, 0x00, 0x42, 0x48, 2, 0, 0, 0};
  for (u32 value : {1u, 2u}) {
    // Kind 7 is BI_KIND_S32 with size 4, which is why the int32_t getter and put below match these
    // records.
    const u8 record[] = {'n', 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 4, 0, 0, 0};
    bytes.insert(bytes.end(), record, record + sizeof(record));
    // Low byte first, so 2 becomes 2, 0, 0, 0. Scalars are kept in host order, so reading them
    // back as 1 and 2 assumes a little-endian host.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<u8>(value >> (8 * i)));
  }
  BundlerRef b;
  ASSERT_TRUE(b->decode(bytes.data(), static_cast<u32>(bytes.size())));
  int32_t v = 0;
  EXPECT_TRUE(b->get_scalar("n", &v));
  EXPECT_EQ(1, v);  // the first answers
  ASSERT_TRUE(b->put_scalar("n", int32_t{3}));
  char name[9];
  u32 kind, size;
  ASSERT_TRUE(b->get_entry(1, name, &kind, &size));
  void* data = nullptr;
  u32 len = 0;
  ASSERT_TRUE(b->encode(&data, &len));
  // An unchanged length shows that the put neither appended a third record nor merged the two.
  ASSERT_EQ(bytes.size(), len);
  int32_t last = 0;
  memcpy(&last, static_cast<u8*>(data) + len - 4, 4);
  EXPECT_EQ(3, last);  // the last was replaced
  int32_t first = 0;
  // Skips the 8-byte header and the first record's 16 bytes of key, kind and size, reaching its
  // value at offset 24.
  memcpy(&first, static_cast<u8*>(data) + 8 + 16, 4);
  EXPECT_EQ(1, first);
  free(data);
  // Removes only the first of the two, so the element replaced with 3 becomes the one that
  // answers.
  EXPECT_TRUE(b->remove_scalar("n", BI_KIND_S32));
  EXPECT_TRUE(b->get_scalar("n", &v));
  EXPECT_EQ(3, v);
}

TEST(BiContainer, CreateNeedsAnOutput) {
  EXPECT_FALSE(bi_array_create(nullptr));
  EXPECT_FALSE(bi_bundler_create(nullptr));
}

}  // namespace
