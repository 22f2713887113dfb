// SharedText: an immutable text shared by every copy, for the names a
// service reply gives once and thousands of page records repeat (a split
// file's, a page file's, a presentation's). Copying a page copies a pointer,
// so the memory the pages of a reply take follows the reply's size, not its
// page count times its names' length; comparing two copies of one text
// compares the pointers.
//
// Thread rules: the text is immutable once made; copies may be read and
// dropped on any thread.
#ifndef MIVO_DOCS_CONTENT_MIVO_SHARED_TEXT_H_
#define MIVO_DOCS_CONTENT_MIVO_SHARED_TEXT_H_

#include <memory>
#include <ostream>
#include <string>
#include <utility>

namespace MIVO {

class SharedText {
 public:
  SharedText() = default;
  // Implicit: a page takes its names from plain strings.
  SharedText(std::string text)  // NOLINT(runtime/explicit)
      : text_(text.empty() ? nullptr
                           : std::make_shared<const std::string>(
                                 std::move(text))) {}
  SharedText(const char* text)  // NOLINT(runtime/explicit)
      : SharedText(std::string(text)) {}

  const std::string& get() const { return text_ ? *text_ : Empty(); }
  operator const std::string&() const { return get(); }  // NOLINT

  bool empty() const { return get().empty(); }
  size_t size() const { return get().size(); }
  const char* c_str() const { return get().c_str(); }

  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.text_ == b.text_ || a.get() == b.get();
  }
  friend bool operator==(const SharedText& a, const std::string& b) {
    return a.get() == b;
  }
  friend bool operator==(const SharedText& a, const char* b) {
    return a.get() == b;
  }
  friend bool operator!=(const SharedText& a, const SharedText& b) {
    return !(a == b);
  }
  friend bool operator!=(const SharedText& a, const std::string& b) {
    return !(a == b);
  }
  friend std::ostream& operator<<(std::ostream& out, const SharedText& text) {
    return out << text.get();
  }

 private:
  static const std::string& Empty() {
    static const std::string* const empty = new std::string();
    return *empty;
  }

  std::shared_ptr<const std::string> text_;
};

}  // namespace MIVO

#endif  // MIVO_DOCS_CONTENT_MIVO_SHARED_TEXT_H_
