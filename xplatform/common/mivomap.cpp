// Red-black tree linking shared by every mivo::map and mivo::set.
//
// Leaves are null pointers, so the erase fix-up tracks the parent of the
// (possibly null) node that took the removed node's place.
#include "xplatform/common/mivomap.h"

namespace mivo {
namespace rbtree {
namespace {

bool is_red(const link* n) { return n && n->red; }

// Puts `replacement` where `old` hangs under its parent (or at the root).
void replace_child(link** root, link* old, link* replacement) {
  link* parent = old->parent;
  if (!parent) {
    *root = replacement;
  } else if (parent->left == old) {
    parent->left = replacement;
  } else {
    parent->right = replacement;
  }
  if (replacement) replacement->parent = parent;
}

void rotate_left(link** root, link* x) {
  link* y = x->right;
  x->right = y->left;
  if (y->left) y->left->parent = x;
  replace_child(root, x, y);
  y->left = x;
  x->parent = y;
}

void rotate_right(link** root, link* x) {
  link* y = x->left;
  x->left = y->right;
  if (y->right) y->right->parent = x;
  replace_child(root, x, y);
  y->right = x;
  x->parent = y;
}

void insert_fixup(link** root, link* n) {
  while (is_red(n->parent)) {
    link* parent = n->parent;
    link* grand = parent->parent;  // a red parent is never the root
    bool parent_is_left = grand->left == parent;
    link* uncle = parent_is_left ? grand->right : grand->left;
    if (is_red(uncle)) {
      parent->red = false;
      uncle->red = false;
      grand->red = true;
      n = grand;
      continue;
    }
    if (parent_is_left) {
      if (n == parent->right) {
        rotate_left(root, parent);
        n = parent;
        parent = n->parent;
      }
      rotate_right(root, grand);
    } else {
      if (n == parent->left) {
        rotate_right(root, parent);
        n = parent;
        parent = n->parent;
      }
      rotate_left(root, grand);
    }
    parent->red = false;
    grand->red = true;
  }
  (*root)->red = false;
}

// Restores the black heights after a black node was removed; `x` (maybe
// null) is the node that took its place under `parent`.
void erase_fixup(link** root, link* x, link* parent) {
  while (x != *root && !is_red(x)) {
    if (x == parent->left) {
      link* sibling = parent->right;
      if (is_red(sibling)) {
        sibling->red = false;
        parent->red = true;
        rotate_left(root, parent);
        sibling = parent->right;
      }
      if (!is_red(sibling->left) && !is_red(sibling->right)) {
        sibling->red = true;
        x = parent;
        parent = x->parent;
        continue;
      }
      if (!is_red(sibling->right)) {
        sibling->left->red = false;
        sibling->red = true;
        rotate_right(root, sibling);
        sibling = parent->right;
      }
      sibling->red = parent->red;
      parent->red = false;
      sibling->right->red = false;
      rotate_left(root, parent);
    } else {
      link* sibling = parent->left;
      if (is_red(sibling)) {
        sibling->red = false;
        parent->red = true;
        rotate_right(root, parent);
        sibling = parent->left;
      }
      if (!is_red(sibling->left) && !is_red(sibling->right)) {
        sibling->red = true;
        x = parent;
        parent = x->parent;
        continue;
      }
      if (!is_red(sibling->left)) {
        sibling->right->red = false;
        sibling->red = true;
        rotate_left(root, sibling);
        sibling = parent->left;
      }
      sibling->red = parent->red;
      parent->red = false;
      sibling->left->red = false;
      rotate_right(root, parent);
    }
    x = *root;
  }
  if (x) x->red = false;
}

}  // namespace

link* first(link* root) {
  if (!root) return nullptr;
  while (root->left) root = root->left;
  return root;
}

link* successor(link* n) {
  if (n->right) return first(n->right);
  link* parent = n->parent;
  while (parent && parent->right == n) {
    n = parent;
    parent = n->parent;
  }
  return parent;
}

void attach(link** root, link* parent, bool as_left, link* n) {
  n->parent = parent;
  n->left = n->right = nullptr;
  n->red = true;
  if (!parent) {
    *root = n;
  } else if (as_left) {
    parent->left = n;
  } else {
    parent->right = n;
  }
  insert_fixup(root, n);
}

void detach(link** root, link* n) {
  // `spliced` is the node that actually leaves its place: `n` itself when
  // it has at most one child, else its in-order successor, which then takes
  // `n`'s place and colour.
  link* spliced = (n->left && n->right) ? first(n->right) : n;
  link* child = spliced->left ? spliced->left : spliced->right;
  link* child_parent = spliced->parent;
  bool removed_black = !spliced->red;
  replace_child(root, spliced, child);
  if (spliced != n) {
    if (child_parent == n) child_parent = spliced;
    spliced->left = n->left;
    spliced->right = n->right;
    spliced->red = n->red;
    if (spliced->left) spliced->left->parent = spliced;
    if (spliced->right) spliced->right->parent = spliced;
    replace_child(root, n, spliced);
  }
  n->left = n->right = n->parent = nullptr;
  if (removed_black) erase_fixup(root, child, child_parent);
}

}  // namespace rbtree
}  // namespace mivo
