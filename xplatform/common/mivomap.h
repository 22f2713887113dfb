// mivo::map<K, V> and mivo::set<K>: ordered containers on one red-black
// tree whose positions are node pointers.
//
// Keys are unique and ordered by mivo::key_less<K> (the key type's `<`).
// Duplicates are refused, never replaced: insert() returns false and keeps
// the stored value; set() is the way to overwrite. Like mivo::list, a tree
// either owns its nodes (allocated around copied keys and values) or links
// caller-made nodes (insert_node), which it never frees. end() is null.
// Not thread-safe: the owner serialises access.
#ifndef MIVO_XPLATFORM_COMMON_MIVOMAP_H_
#define MIVO_XPLATFORM_COMMON_MIVOMAP_H_

#include <string.h>

#include <utility>

#include "xplatform/common/mivodefs.h"

namespace mivo {

class strutf8;

// Order of tree keys. Specialise for key types whose `<` is not the order
// wanted.
template <typename K>
struct key_less {
  bool operator()(const K& a, const K& b) const { return a < b; }
};

// Text keys: unsigned byte order (strcmp), and a string holding no buffer
// before every string that holds one, even an empty one.
template <>
struct key_less<strutf8> {
  template <typename S>
  bool operator()(const S& a, const S& b) const {
    if (!a.data()) return b.data() != nullptr;
    if (!b.data()) return false;
    return strcmp(a.data(), b.data()) < 0;
  }
};

namespace rbtree {

// Links of one tree node. Leaves are null; the root's parent is null.
struct link {
  link* left = nullptr;
  link* right = nullptr;
  link* parent = nullptr;
  bool red = true;
  bool owned = false;
};

link* first(link* root);
link* successor(link* n);
// Links `n` (red, no children) under `parent` (null for an empty tree) on
// the given side, then restores the red-black rules.
void attach(link** root, link* parent, bool as_left, link* n);
// Unlinks `n` and restores the red-black rules; `n` is not freed.
void detach(link** root, link* n);
// Leaf-first walk of every node, so a node is visited after its children
// and may be freed by `visit`.
template <typename Visit>
void post_order(link* root, Visit visit) {
  link* n = root;
  while (n) {
    while (n->left || n->right) n = n->left ? n->left : n->right;
    link* parent = n->parent;
    bool was_left = parent && parent->left == n;
    visit(n);
    if (!parent) return;
    if (was_left) {
      parent->left = nullptr;
    } else {
      parent->right = nullptr;
    }
    n = parent;
  }
}

}  // namespace rbtree

// Shared tree logic of map and set. Node must derive from rbtree::link and
// hold a public `key`.
template <typename K, typename Node>
class tree_base {
 public:
  typedef Node node;
  typedef Node* position;

  tree_base() = default;
  tree_base(const tree_base&) = delete;
  tree_base& operator=(const tree_base&) = delete;
  ~tree_base() { clear(); }

  // Places a caller-made node by its key. False when the key is present.
  bool insert_node(Node* n) {
    n->owned = false;
    return place(n) == n;
  }

  position find(const K& key) const {
    rbtree::link* n = root_;
    while (n) {
      const K& k = as_node(n)->key;
      if (less_(key, k)) {
        n = n->left;
      } else if (less_(k, key)) {
        n = n->right;
      } else {
        return as_node(n);
      }
    }
    return nullptr;
  }

  bool contains(const K& key) const { return find(key) != nullptr; }

  // First node whose key is >= `key` (lower_bound) or > `key` (upper_bound).
  position lower_bound(const K& key) const { return bound(key, false); }
  position upper_bound(const K& key) const { return bound(key, true); }

  // Unlinks the node with `key`, freeing it when the tree owns it.
  bool erase(const K& key) {
    Node* n = find(key);
    if (!n) return false;
    rbtree::detach(&root_, n);
    --count_;
    if (n->owned) delete n;
    return true;
  }

  position begin() const { return as_node(rbtree::first(root_)); }
  position next(position pos) const { return as_node(rbtree::successor(pos)); }
  position end() const { return nullptr; }

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  void clear() {
    rbtree::post_order(root_, [](rbtree::link* n) {
      n->parent = nullptr;
      if (n->owned) delete static_cast<Node*>(n);
    });
    root_ = nullptr;
    count_ = 0;
  }

 protected:
  static Node* as_node(rbtree::link* n) { return static_cast<Node*>(n); }

  // Links `n` unless its key is present; returns the node holding the key.
  Node* place(Node* n) {
    rbtree::link* parent = nullptr;
    rbtree::link* cur = root_;
    bool as_left = false;
    while (cur) {
      const K& k = as_node(cur)->key;
      parent = cur;
      if (less_(n->key, k)) {
        cur = cur->left;
        as_left = true;
      } else if (less_(k, n->key)) {
        cur = cur->right;
        as_left = false;
      } else {
        return as_node(cur);
      }
    }
    n->left = n->right = nullptr;
    rbtree::attach(&root_, parent, as_left, n);
    ++count_;
    return n;
  }

  // Inserts an owned node; frees it and returns the present one on a
  // duplicate key.
  std::pair<Node*, bool> place_owned(Node* n) {
    n->owned = true;
    Node* placed = place(n);
    if (placed != n) {
      delete n;
      return {placed, false};
    }
    return {n, true};
  }

  position bound(const K& key, bool strictly_greater) const {
    rbtree::link* n = root_;
    rbtree::link* found = nullptr;
    while (n) {
      const K& k = as_node(n)->key;
      bool goes_left = strictly_greater ? less_(key, k) : !less_(k, key);
      if (goes_left) {
        found = n;
        n = n->left;
      } else {
        n = n->right;
      }
    }
    return as_node(found);
  }

  rbtree::link* root_ = nullptr;
  size_t count_ = 0;
  key_less<K> less_;
};

template <typename K, typename V>
struct map_node : rbtree::link {
  map_node() = default;
  map_node(const K& k, const V& v) : key(k), value(v) {}
  K key{};
  V value{};
};

template <typename K, typename V>
class map : public tree_base<K, map_node<K, V>> {
  typedef tree_base<K, map_node<K, V>> base;

 public:
  typedef typename base::position position;

  // Write access through assignment (= set) and read access to a present
  // key; look a key up with find() before reading it through a proxy.
  class proxy {
   public:
    proxy(map* m, const K& key) : map_(m), key_(key) {}
    proxy& operator=(const V& value) {
      map_->set(key_, value);
      return *this;
    }
    operator const V&() const { return map_->find(key_)->value; }

   private:
    map* map_;
    K key_;
  };

  map() = default;
  map(const map& other) : base() { copy_from(other); }
  map& operator=(const map& other) {
    if (this != &other) {
      this->clear();
      copy_from(other);
    }
    return *this;
  }

  // False when `key` is present; the stored value then stays.
  bool insert(const K& key, const V& value) {
    return this->place_owned(new map_node<K, V>(key, value)).second;
  }

  // Like insert(), also giving the position of the key's node.
  std::pair<position, bool> insert_pair(const K& key, const V& value) {
    return this->place_owned(new map_node<K, V>(key, value));
  }

  // Overwrites the value of a present key, else inserts.
  void set(const K& key, const V& value) {
    position n = this->find(key);
    if (n) {
      n->value = value;
    } else {
      insert(key, value);
    }
  }

  // Inserts a value-initialised entry when `key` is missing.
  V& operator[](const K& key) {
    position n = this->find(key);
    if (!n) n = insert_pair(key, V()).first;
    return n->value;
  }

  proxy at(const K& key) { return proxy(this, key); }

 private:
  void copy_from(const map& other) {
    for (position n = other.begin(); n; n = other.next(n)) {
      insert(n->key, n->value);
    }
  }
};

template <typename K>
struct set_node : rbtree::link {
  set_node() = default;
  explicit set_node(const K& k) : key(k) {}
  K key{};
};

template <typename K>
class set : public tree_base<K, set_node<K>> {
  typedef tree_base<K, set_node<K>> base;

 public:
  typedef typename base::position position;

  set() = default;
  set(const set& other) : base() { copy_from(other); }
  set& operator=(const set& other) {
    if (this != &other) {
      this->clear();
      copy_from(other);
    }
    return *this;
  }

  // False when `key` is present.
  bool insert(const K& key) {
    return this->place_owned(new set_node<K>(key)).second;
  }
  std::pair<position, bool> insert_pair(const K& key) {
    return this->place_owned(new set_node<K>(key));
  }

 private:
  void copy_from(const set& other) {
    for (position n = other.begin(); n; n = other.next(n)) insert(n->key);
  }
};

}  // namespace mivo

#endif  // MIVO_XPLATFORM_COMMON_MIVOMAP_H_
