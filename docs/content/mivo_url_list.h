// UrlList: the download URLs of one page file, shared by every page and
// virtual page cut from that file. A document of thousands of pages in a
// few page files holds each list once, so the memory a page list takes
// follows the reply's size, not its page count times its host count.
//
// Thread rules: the list is immutable once made; copies may be read and
// dropped on any thread.
#ifndef MIVO_DOCS_CONTENT_MIVO_URL_LIST_H_
#define MIVO_DOCS_CONTENT_MIVO_URL_LIST_H_

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace MIVO {

class UrlList {
 public:
  using value_type = std::string;
  using const_iterator = std::vector<std::string>::const_iterator;
  using iterator = const_iterator;

  UrlList() = default;
  // Implicit: a page takes its list from a plain vector of URLs.
  UrlList(std::vector<std::string> urls)  // NOLINT(runtime/explicit)
      : urls_(urls.empty() ? nullptr
                           : std::make_shared<const std::vector<std::string>>(
                                 std::move(urls))) {}
  UrlList(std::initializer_list<std::string> urls)
      : UrlList(std::vector<std::string>(urls)) {}

  const std::vector<std::string>& get() const {
    return urls_ ? *urls_ : Empty();
  }
  operator const std::vector<std::string>&() const { return get(); }  // NOLINT

  bool empty() const { return get().empty(); }
  size_t size() const { return get().size(); }
  const std::string& front() const { return get().front(); }
  const_iterator begin() const { return get().begin(); }
  const_iterator end() const { return get().end(); }

  friend bool operator==(const UrlList& a, const UrlList& b) {
    return a.get() == b.get();
  }
  friend bool operator==(const UrlList& a, const std::vector<std::string>& b) {
    return a.get() == b;
  }
  friend bool operator!=(const UrlList& a, const UrlList& b) { return !(a == b); }

 private:
  static const std::vector<std::string>& Empty() {
    static const std::vector<std::string>* const empty =
        new std::vector<std::string>();
    return *empty;
  }

  std::shared_ptr<const std::vector<std::string>> urls_;
};

}  // namespace MIVO

#endif  // MIVO_DOCS_CONTENT_MIVO_URL_LIST_H_
