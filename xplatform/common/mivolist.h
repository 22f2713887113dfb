// mivo::list<T>: a doubly linked list whose positions are node pointers.
//
// A list holds two kinds of node: nodes it allocated around a copied value
// (insert, push_back of a value), which it frees on erase, pop_front and
// clear; and caller-made nodes (push_back of a node), which it only links and
// never frees. Unlinking a known node and inserting before a known node take
// constant time. end() is null, so it stays valid across every change.
// Not thread-safe: the owner serialises access.
#ifndef MIVO_XPLATFORM_COMMON_MIVOLIST_H_
#define MIVO_XPLATFORM_COMMON_MIVOLIST_H_

#include "xplatform/common/mivodefs.h"

namespace mivo {

template <typename T>
class list {
 public:
  class node {
   public:
    node() = default;
    explicit node(const T& v) : value(v) {}
    node(const node&) = delete;
    node& operator=(const node&) = delete;

    node* next() const { return next_; }
    node* prev() const { return prev_; }

    T value{};

   private:
    friend class list;
    node* next_ = nullptr;
    node* prev_ = nullptr;
    bool owned_ = false;
  };
  typedef node* position;

  list() = default;
  list(const list&) = delete;
  list& operator=(const list&) = delete;
  ~list() { clear(); }

  // Links a caller-made node after the tail. The caller keeps ownership and
  // must unlink it before destroying it.
  void push_back(node* n) {
    n->owned_ = false;
    link_before(nullptr, n);
  }

  // Appends a list-owned copy of `value`; returns its position.
  position push_back(const T& value) { return insert(end(), value); }

  // Links a list-owned copy of `value` before `pos` (after the tail when
  // `pos` is end()); returns the new node's position.
  position insert(position pos, const T& value) {
    node* n = new node(value);
    n->owned_ = true;
    link_before(pos, n);
    return n;
  }

  // Unlinks the node at `pos` and frees it when the list owns it. Returns the
  // position of the following node.
  position erase(position pos) {
    node* following = pos->next_;
    unlink(pos);
    if (pos->owned_) delete pos;
    return following;
  }

  // Unlinks `n` without freeing it.
  void unlink(node* n) {
    if (n->prev_) {
      n->prev_->next_ = n->next_;
    } else {
      head_ = n->next_;
    }
    if (n->next_) {
      n->next_->prev_ = n->prev_;
    } else {
      tail_ = n->prev_;
    }
    n->next_ = n->prev_ = nullptr;
    --count_;
  }

  // Unlinks the head (freeing it when owned); nothing when empty.
  void pop_front() {
    if (head_) erase(head_);
  }

  position begin() const { return head_; }
  position end() const { return nullptr; }
  position last() const { return tail_; }
  T& front() { return head_->value; }
  const T& front() const { return head_->value; }

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  // Frees every owned node front to back; caller-made nodes are only
  // unlinked.
  void clear() {
    node* n = head_;
    while (n) {
      node* following = n->next_;
      n->next_ = n->prev_ = nullptr;
      if (n->owned_) delete n;
      n = following;
    }
    head_ = tail_ = nullptr;
    count_ = 0;
  }

 private:
  void link_before(node* pos, node* n) {
    n->next_ = pos;
    n->prev_ = pos ? pos->prev_ : tail_;
    if (n->prev_) {
      n->prev_->next_ = n;
    } else {
      head_ = n;
    }
    if (pos) {
      pos->prev_ = n;
    } else {
      tail_ = n;
    }
    ++count_;
  }

  node* head_ = nullptr;
  node* tail_ = nullptr;
  size_t count_ = 0;
};

}  // namespace mivo

#endif  // MIVO_XPLATFORM_COMMON_MIVOLIST_H_
