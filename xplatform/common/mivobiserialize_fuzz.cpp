// libFuzzer entry: decodes arbitrary bytes as an array and as a bundler.
// What decodes must encode, and its encoding must decode and encode again
// to the same bytes; what fails to decode must leave the container empty.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "xplatform/common/mivobicontainer.h"

namespace {

// Stops through a trap instead of assert, so the checks also hold in builds that define NDEBUG;
// libFuzzer reports the trap as a crash.
void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// Reads every element once through the typed getters.
void Walk(bi_array* array) {
  // At most 64 elements per container are visited, which bounds the work on inputs with many
  // records; nested arrays are walked by recursion under the same cap.
  for (u32 i = 0; i < array->get_count() && i < 64; ++i) {
    const int index = static_cast<int>(i);
    u32 kind = 0;
    Check(array->get_kind(index, &kind));
    const char* text;
    const void* bytes;
    u32 len;
    // The encoding stores text without a terminator, so this checks that the container added one
    // just past the reported length.
    if (array->get_text(index, &text, &len)) Check(text[len] == 0);
    if (array->get_bytes(index, &bytes, &len) && len > 0) {
      // The volatile read forces a real load of the last byte, so a sanitizer notices a length
      // that reaches past the storage. Length 0 has no last byte and is skipped.
      volatile u8 last = static_cast<const u8*>(bytes)[len - 1];
      (void)last;
    }
    // The result is ignored because the element may be of another kind or size; the call just has
    // to survive it.
    u32 u;
    (void)array->get_scalar(index, &u);
    bi_array* nested = nullptr;
    if (array->get_array(index, &nested)) {
      Walk(nested);
      // The getter hands out a reference of its own, which has to be given back after the walk.
      nested->Release();
    }
  }
}

void Walk(bi_bundler* bundler) {
  char name[9];
  u32 kind, size;
  // Entries are enumerated until get_entry fails. The name buffer has 9 bytes, for an 8-byte key
  // and its terminator.
  for (int i = 0; i < 64 && bundler->get_entry(i, name, &kind, &size); ++i) {
    Check(name[8] == 0);
    const char* text;
    u32 len;
    if (bundler->get_text(name, &text, &len)) Check(text[len] == 0);
    bi_bundler* nested = nullptr;
    if (bundler->get_bundler(name, &nested)) {
      Walk(nested);
      nested->Release();
    }
  }
}

bool IsEmpty(bi_array* array) { return array->get_count() == 0; }
bool IsEmpty(bi_bundler* bundler) {
  char name[9];
  return !bundler->get_entry(0, name, nullptr, nullptr);
}

// These overloads, like the IsEmpty pair, let the RoundTrip template pick the right function from
// the pointer type.
bool Create(bi_array** out) { return bi_array_create(out); }
bool Create(bi_bundler** out) { return bi_bundler_create(out); }

// Compares the second encoding with the first, not with the input, so what is demanded is that an
// encoding reproduces itself.
template <typename Container>
void RoundTrip(const uint8_t* data, size_t size) {
  Container* first = nullptr;
  Check(Create(&first));
  if (!first->decode(data, static_cast<u32>(size))) {
    Check(IsEmpty(first));
    first->Release();
    return;
  }
  Walk(first);
  void* encoded = nullptr;
  u32 encoded_len = 0;
  Check(first->encode(&encoded, &encoded_len));
  first->Release();

  Container* second = nullptr;
  Check(Create(&second));
  Check(second->decode(encoded, encoded_len));
  void* again = nullptr;
  u32 again_len = 0;
  Check(second->encode(&again, &again_len));
  Check(again_len == encoded_len && memcmp(again, encoded, encoded_len) == 0);
  second->Release();
  free(encoded);
  free(again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Lengths are u32 in decode; a larger size_t would be cut by the cast and describe a different
  // input.
  if (size > 0xFFFFFFFFu) return 0;
  RoundTrip<bi_array>(data, size);
  RoundTrip<bi_bundler>(data, size);
  return 0;
}
