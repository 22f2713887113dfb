/*
 * Parses JSON text into rapidjson documents, and reads, copies and writes those documents without
 * recursion. Text passes through a reader whose events are counted and forwarded to the document;
 * IterativeWalker does the reverse, turning a finished tree back into events for a text writer or
 * for another document. Both ways of building run inside Document::Populate, which adopts the
 * built root only if its generator returns true. In JsonNode, value_ points at the root of
 * document_, so the two are set and cleared together with valid_.
 */
#include "utils/mivojson.h"

#include <stdint.h>
#include <string.h>

#include <vector>

#include "rapidjson/memorystream.h"
#include "rapidjson/reader.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"
#include "xplatform/common/mivonumber.h"

namespace MIVO {
namespace UTILS {
namespace {

using rapidjson::Value;

// Sends `root` to a rapidjson handler (a writer, or a document being built)
// with an explicit stack instead of recursion, so that nesting depth is
// bounded only by memory. Strings are always passed as copies.
template <typename Handler>
class IterativeWalker {
 public:
  explicit IterativeWalker(Handler& handler) : handler_(handler) {}

  // For {"a":[1]} the events are StartObject, Key a, StartArray, Int 1, EndArray(1), EndObject(1).
  // A false from the handler ends the walk at once and may leave frames in open_, so a walker
  // serves one walk.
  bool Walk(const Value& root) {
    if (!Visit(root)) return false;
    while (!open_.empty()) {
      // This reference dies when Visit pushes a frame and the vector grows, so it must not be used
      // after Visit. `container` stays good because it refers to the tree, not to the stack.
      Frame& frame = open_.back();
      const Value& container = *frame.container;
      if (container.IsObject()) {
        // Tested before each member, so an empty object is closed on its first turn.
        if (frame.next == container.MemberCount()) {
          open_.pop_back();
          if (!handler_.EndObject(container.MemberCount())) return false;
          continue;
        }
        // The position advances before Visit runs, because `frame` may dangle afterwards; on
        // return to this object the walk resumes at the next member.
        const auto& member = *(container.MemberBegin() + frame.next++);
        if (!handler_.Key(member.name.GetString(),
                          member.name.GetStringLength(), true))
          return false;
        if (!Visit(member.value)) return false;
      } else {
        if (frame.next == container.Size()) {
          open_.pop_back();
          if (!handler_.EndArray(container.Size())) return false;
          continue;
        }
        if (!Visit(container[frame.next++])) return false;
      }
    }
    return true;
  }

 private:
  struct Frame {
    // Borrowed from the tree being walked, which must not change until the walk ends.
    const Value* container;
    rapidjson::SizeType next;
  };

  // Emits a scalar, or opens a container and leaves it for the loop.
  bool Visit(const Value& value) {
    switch (value.GetType()) {
      case rapidjson::kNullType:
        return handler_.Null();
      case rapidjson::kFalseType:
        return handler_.Bool(false);
      case rapidjson::kTrueType:
        return handler_.Bool(true);
      case rapidjson::kObjectType:
        // The frame is pushed here but its members are emitted by Walk's loop; this is what keeps
        // deep nesting off the call stack.
        open_.push_back({&value, 0});
        return handler_.StartObject();
      case rapidjson::kArrayType:
        open_.push_back({&value, 0});
        return handler_.StartArray();
      case rapidjson::kStringType:
        return handler_.String(value.GetString(), value.GetStringLength(),
                               true);
      case rapidjson::kNumberType:
        break;
    }
    // The order in which rapidjson itself writes numbers.
    if (value.IsDouble()) return handler_.Double(value.GetDouble());
    // rapidjson reports an integer as every width it fits, so the narrowest comes first: 5 goes
    // out as Int, 3000000000 as Uint, -3000000000 as Int64, and 18446744073709551615 reaches
    // Uint64.
    if (value.IsInt()) return handler_.Int(value.GetInt());
    if (value.IsUint()) return handler_.Uint(value.GetUint());
    if (value.IsInt64()) return handler_.Int64(value.GetInt64());
    return handler_.Uint64(value.GetUint64());
  }

  Handler& handler_;
  std::vector<Frame> open_;
};

// Builds a document's content from a value (the generator form that
// rapidjson's Document::Populate calls).
struct DeepCopy {
  const Value* source;
  bool operator()(rapidjson::Document& target) {
    return IterativeWalker<rapidjson::Document>(target).Walk(*source);
  }
};

// Passes a parse's events on to the document being built, counting values;
// the value past `limit` stops the parse. Member names are not counted: each
// comes with its value.
class CountingBuilder {
 public:
  CountingBuilder(rapidjson::Document& target, size_t limit)
      : target_(target), left_(limit) {}

  // The count is taken before the value is forwarded, so the value past the limit never reaches
  // the document. The other value events follow the same pattern.
  bool Null() { return Take() && target_.Null(); }
  bool Bool(bool b) { return Take() && target_.Bool(b); }
  bool Int(int i) { return Take() && target_.Int(i); }
  bool Uint(unsigned i) { return Take() && target_.Uint(i); }
  bool Int64(int64_t i) { return Take() && target_.Int64(i); }
  bool Uint64(uint64_t i) { return Take() && target_.Uint64(i); }
  bool Double(double d) { return Take() && target_.Double(d); }
  // The reader sends this event only under its numbers-as-strings flag, which BoundedParse does
  // not set.
  bool RawNumber(const char* text, rapidjson::SizeType length, bool copy) {
    return Take() && target_.RawNumber(text, length, copy);
  }
  bool String(const char* text, rapidjson::SizeType length, bool copy) {
    return Take() && target_.String(text, length, copy);
  }
  bool Key(const char* text, rapidjson::SizeType length, bool copy) {
    return target_.Key(text, length, copy);
  }
  bool StartObject() { return Take() && target_.StartObject(); }
  // Not counted, since StartObject already paid for the object.
  bool EndObject(rapidjson::SizeType members) {
    return target_.EndObject(members);
  }
  bool StartArray() { return Take() && target_.StartArray(); }
  bool EndArray(rapidjson::SizeType elements) {
    return target_.EndArray(elements);
  }

 private:
  // With a limit of 3, [1,2] uses one for the array and one for each number, ending at 0 and still
  // passing; a fourth value would get false, which the reader turns into a termination error.
  bool Take() {
    if (left_ == 0) return false;
    --left_;
    return true;
  }

  rapidjson::Document& target_;
  size_t left_;
};

// Parses `length` bytes of `text` into a document (the generator form of
// Document::Populate); `parsed` tells whether the whole text was read.
struct BoundedParse {
  const char* text;
  size_t length;
  size_t limit;
  // Populate returns the document and not the outcome, so the result is kept here for ParseBounded
  // to read.
  bool parsed;
  bool operator()(rapidjson::Document& target) {
    CountingBuilder builder(target, limit);
    // A whole byte-order mark is passed over; anything less of it is not
    // JSON and fails below. (rapidjson's encoded stream would pass over each
    // byte of the mark on its own, taking "\xEF\xBB{}" for "{}".)
    static const char kByteOrderMark[] = "\xEF\xBB\xBF";
    // The length test must come first, or memcmp could read past a text shorter than 3 bytes.
    if (length >= 3 && memcmp(text, kByteOrderMark, 3) == 0) {
      text += 3;
      length -= 3;
    }
    rapidjson::MemoryStream stream(text, length);
    rapidjson::Reader reader;
    // Iterative parsing keeps deeply nested input off the call stack.
    parsed = !reader.Parse<rapidjson::kParseIterativeFlag>(stream, builder)
                  .IsError();
    return parsed;
  }
};

}  // namespace

bool ParseBounded(const char* text, size_t length, size_t max_values,
                  rapidjson::Document* document) {
  BoundedParse parse{text, length, max_values, false};
  // Populate takes the generator by reference, so the flag set during the parse is visible in
  // `parse` afterwards.
  document->Populate(parse);
  return parse.parsed;
}

JsonNode::JsonNode(const char* text) { Parse(text); }

// SIZE_MAX serves as no bound: a text cannot hold that many values.
bool JsonNode::Parse(const char* text) { return Parse(text, SIZE_MAX); }

bool JsonNode::Parse(const char* text, size_t maxValues) {
  if (!text) return false;
  Reset();
  // A new document is built instead of refilling the old one, because copies of this node may
  // still share the old one.
  auto document = std::make_shared<rapidjson::Document>();
  if (!ParseBounded(text, strlen(text), maxValues, document.get())) {
    return false;
  }
  document_ = std::move(document);
  value_ = document_.get();
  valid_ = true;
  return true;
}

bool JsonNode::HasMember(const char* name) const {
  return name && value_ && value_->IsObject() && value_->HasMember(name);
}

// The cost grows with the member's subtree: GetMember("a").GetMember("b") copies b twice, once
// within a and once alone. Changes to the returned node do not reach this one.
JsonNode JsonNode::GetMember(const char* name) const {
  JsonNode child;
  if (!name || !value_ || !value_->IsObject()) return child;
  auto it = value_->FindMember(name);
  if (it != value_->MemberEnd()) child.CopyFrom(it->value);
  return child;
}

JsonNode JsonNode::GetAt(unsigned index) const {
  JsonNode child;
  // The bound is tested before the element is touched, as rapidjson only asserts on a bad index.
  if (value_ && value_->IsArray() && index < value_->Size())
    child.CopyFrom((*value_)[index]);
  return child;
}

unsigned JsonNode::Size() const {
  return value_ && value_->IsArray() ? value_->Size() : 0;
}

// Edits the document in place, so copies of this node see the removal, while nodes obtained
// earlier from GetMember or GetAt do not.
void JsonNode::RemoveMember(const char* name) {
  if (name && value_ && value_->IsObject()) value_->RemoveMember(name);
}

// A number outside int, such as 3000000000, gives 0 instead of being cut down, and so does 2.5.
// For strings the parser's verdict is ignored and whatever it stored is returned.
int JsonNode::AsInt() const {
  int result = 0;
  if (!value_) return result;
  if (value_->IsInt()) return value_->GetInt();
  if (value_->IsString()) mivo_str_to_int32(value_->GetString(), &result);
  return result;
}

// Negative numbers give 0, not a wrapped value: -1 is not a Uint for rapidjson.
unsigned JsonNode::AsUInt() const {
  u32 result = 0;
  if (!value_) return result;
  if (value_->IsUint()) return value_->GetUint();
  if (value_->IsString()) mivo_str_to_uint32(value_->GetString(), &result);
  return result;
}

int64 JsonNode::AsInt64() const {
  int64 result = 0;
  if (!value_) return result;
  if (value_->IsInt64()) return value_->GetInt64();
  if (value_->IsString()) mivo_str_to_int64(value_->GetString(), &result);
  return result;
}

u64 JsonNode::AsUInt64() const {
  u64 result = 0;
  if (!value_) return result;
  if (value_->IsUint64()) return value_->GetUint64();
  if (value_->IsString()) mivo_str_to_uint64(value_->GetString(), &result);
  return result;
}

double JsonNode::AsDouble() const {
  return value_ && value_->IsNumber() ? value_->GetDouble() : 0.0;
}

bool JsonNode::AsBool() const {
  if (!value_) return false;
  if (value_->IsBool()) return value_->GetBool();
  if (value_->IsInt()) return value_->GetInt() != 0;
  // Needed for values such as 3000000000, which are too large for the int test above.
  if (value_->IsUint()) return value_->GetUint() != 0;
  if (value_->IsString()) {
    const char* text = value_->GetString();
    return strcmp(text, "true") == 0 || strcmp(text, "TRUE") == 0;
  }
  return false;
}

mivo::strutf8 JsonNode::AsString() const {
  if (!value_ || !value_->IsString()) return mivo::strutf8();
  return mivo::strutf8(value_->GetString());
}

std::string JsonNode::AsStdString() const {
  if (!value_ || !value_->IsString()) return std::string();
  return std::string(value_->GetString());
}

std::shared_ptr<mivo::strutf8> JsonNode::AsSharedString() const {
  if (!value_ || !value_->IsString()) return nullptr;
  return std::make_shared<mivo::strutf8>(value_->GetString());
}

std::string JsonNode::ToString() const {
  if (!valid_ || !value_) return std::string();
  rapidjson::StringBuffer buffer;  // initial capacity 256
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  IterativeWalker<rapidjson::Writer<rapidjson::StringBuffer>> walker(writer);
  // The writer may have filled part of the buffer before refusing a value, so that partial text is
  // dropped.
  if (!walker.Walk(*value_)) return std::string();
  return std::string(buffer.GetString(), buffer.GetSize());
}

// Releases only this node's share; the document lives on while copies of the node hold it.
void JsonNode::Reset() {
  value_ = nullptr;
  document_.reset();
  valid_ = false;
}

// The copy is complete before the old document is released, so `value` may lie inside this node's
// own tree.
bool JsonNode::CopyFrom(const rapidjson::Value& value) {
  auto document = std::make_shared<rapidjson::Document>();
  DeepCopy copy{&value};
  document->Populate(copy);
  document_ = std::move(document);
  value_ = document_.get();
  valid_ = true;
  return true;
}

}  // namespace UTILS
}  // namespace MIVO
