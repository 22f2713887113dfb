// libFuzzer entry: unpacks arbitrary bytes with a sequence of reads, peeks
// and skips that the input chooses.
//
// Input layout: byte 0 bit 0 selects an attached (1) or copied (0) input;
// byte 1 is the number n of operation bytes that follow; the rest is the
// message. Each operation byte picks a read (low 5 bits), network order
// (bit 5) and a peek before the read (bit 6). Checked: the position never
// passes the end, a peek leaves it and gives what the read after it gives,
// and a failed plain read does not move.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "xplatform/common/mivobipack.h"
#include "xplatform/common/mivostream.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// What one read gave: its result, the values it produced, and how far it
// moved.
struct Outcome {
  bool ok = false;
  std::string value;

  bool operator==(const Outcome& other) const {
    return ok == other.ok && value == other.value;
  }
};

std::string Bytes(const void* p, size_t n) {
  return n == 0 ? std::string() : std::string(static_cast<const char*>(p), n);
}

// Runs read `op`; advance false peeks where the read allows it.
Outcome RunRead(CBIPack& pack, int op, bool net, bool advance, u32 arg) {
  Outcome r;
  switch (op) {
    case 0: {
      u8 v = 0;
      r.ok = pack.GetU8(&v, advance);
      r.value = Bytes(&v, 1);
      break;
    }
    case 1: {
      u16 v = 0;
      r.ok = pack.GetU16(&v, net, advance);
      r.value = Bytes(&v, 2);
      break;
    }
    case 2: {
      u64 v = 0;
      r.ok = pack.GetU64(&v, net, advance);
      r.value = Bytes(&v, 8);
      break;
    }
    case 3: {
      u8 buffer[64] = {};
      r.ok = pack.GetRaw(buffer, static_cast<int>(arg % 65), advance);
      r.value = Bytes(buffer, sizeof(buffer));
      break;
    }
    case 4: {
      u8 buffer[64] = {};
      r.ok = pack.GetRawAttached(buffer, static_cast<int>(arg % 65), false, advance);
      r.value = Bytes(buffer, sizeof(buffer));
      break;
    }
    case 5: {
      const void* p = nullptr;
      const u32 n = arg % 300;
      r.ok = pack.GetRef(&p, n, advance);
      if (r.ok) r.value = Bytes(p, n);
      break;
    }
    case 6: {
      tag_bi_stru16 w;
      r.ok = pack.GetWideLen16(w, advance);
      r.value = Bytes(w.c_str(), w.length() * 2);
      break;
    }
    case 7: {
      tag_bi_str s;
      r.ok = pack.GetStringLen16(s, advance);
      r.value = Bytes(s.c_str(), s.length());
      if (s.c_str() != nullptr) Check(s.c_str()[s.length()] == 0);
      break;
    }
    case 8: {
      tag_bi_buf t;
      r.ok = pack.GetBytesLen16(t, advance);
      r.value = Bytes(t.data(), t.size());
      break;
    }
    case 9:
    case 10: {
      mivo::strutf16 w;
      r.ok = pack.GetText(w, arg % 300, op == 9, advance);
      r.value = Bytes(w.c_str(), w.length() * 2);
      break;
    }
    default:
      break;
  }
  return r;
}

// Reads that always consume, and skips: no peek form.
void RunConsuming(CBIPack& pack, int op, bool net, u32 arg) {
  tag_bi_block block;
  const void* p = nullptr;
  u32 n = 0;
  const int len_kind = static_cast<int>(arg % 4);
  switch (op) {
    case 11: {
      u32 v;
      (void)pack.GetU32(&v, net);
      break;
    }
    case 12:
      if (pack.GetLenPrefixed(block, len_kind, net)) {
        Check(block.bi_block_length() <= 0xFFFFFFFFu);
      }
      break;
    case 13:
      if (pack.GetLenPrefixedRef(&p, &n, len_kind, net) && n > 0) {
        volatile u8 last = static_cast<const u8*>(p)[n - 1];
        (void)last;
      }
      break;
    case 14: {
      u8 v;
      (void)pack.GetU8Then(&v, block, len_kind, net);
      break;
    }
    case 15: {
      u16 v;
      (void)pack.GetU16Then(&v, block, len_kind, net);
      break;
    }
    case 16: {
      u32 v;
      (void)pack.GetU32Then(&v, block, len_kind, net);
      break;
    }
    case 17: {
      u16 v;
      if (pack.GetU16RefThen(&v, &p, &n, len_kind, net) && n > 0) {
        volatile u8 last = static_cast<const u8*>(p)[n - 1];
        (void)last;
      }
      break;
    }
    case 18: {
      u32 v;
      (void)pack.GetU32RefThen(&v, &p, &n, len_kind, net);
      break;
    }
    case 19:
      (void)pack.Skip(static_cast<int>(arg % 64) - 8);
      break;
    case 20:
      (void)pack.SkipU32();
      break;
    case 21: {
      const int found = pack.FindByte(static_cast<char>(arg));
      Check(found <= static_cast<int>(pack.Remaining()));
      Check((found == -1) == (pack.Remaining() == 0));
      break;
    }
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool attach = data[0] & 1;
  const size_t op_count = data[1];
  if (size < 2 + op_count) return 0;
  const uint8_t* ops = data + 2;
  const uint8_t* message = ops + op_count;
  const u32 message_size = static_cast<u32>(size - 2 - op_count);

  CBIPack pack;
  Check(pack.SetInput(message, message_size, attach));
  for (size_t i = 0; i < op_count; ++i) {
    const int op = ops[i] & 0x1F;
    const bool net = ops[i] & 0x20;
    const bool peek = ops[i] & 0x40;
    const u32 arg = ops[i] * 7u + static_cast<u32>(i);
    const u32 before = pack.Remaining();
    if (op <= 10) {
      if (peek) {
        const Outcome peeked = RunRead(pack, op, net, false, arg);
        Check(pack.Remaining() == before);
        const Outcome read = RunRead(pack, op, net, true, arg);
        Check(peeked == read);
        if (!read.ok) Check(pack.Remaining() == before);
      } else {
        const Outcome read = RunRead(pack, op, net, true, arg);
        if (!read.ok) Check(pack.Remaining() == before);
      }
    } else {
      RunConsuming(pack, op, net, arg);
    }
    Check(pack.Remaining() <= before);
    Check(pack.Remaining() <= message_size);
    Check(pack.CanRead(pack.Remaining()) && !pack.CanRead(pack.Remaining() + 1));
  }
  int copied = 0;
  if (message_size > 0) {
    std::string copy(message_size, '\0');
    Check(pack.CopyInput(&copy[0], &copied));
    Check(copied == static_cast<int>(message_size) && memcmp(copy.data(), message, message_size) == 0);
  }
  return 0;
}
