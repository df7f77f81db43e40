#pragma once
// Commands joined by operators are one binary list node per operator, so a chain of n commands
// is n levels deep: "a && b && c" nests to the left, "a; b; c" to the right. These helpers
// destroy, copy, compare and visit such chains with a loop, so that the length of a chain
// costs no call depth; only real nesting (a subshell, a group, a substitution) recurses.
//
// A list type `L` has `op` and the boxed sides `left` and `right` of node type `N`; `link`
// gives the list a node holds, or null (called with `N&` and with `const N&`).

#include <utility>
#include <vector>

namespace kestrove_core::model::chain {

// Takes apart the lists joined below `list` one at a time, so that none of them is destroyed
// while holding another. Called by the list's destructor.
template <typename L, typename Link>
void release(L& list, Link link) {
  std::vector<L> detached;
  const auto detach = [&](L& l) {
    for (auto* side : {&l.left, &l.right}) {
      if (!*side) continue;
      if (L* inner = link(**side)) detached.push_back(std::move(*inner));
    }
  };
  detach(list);
  while (!detached.empty()) {
    L next = std::move(detached.back());
    detached.pop_back();
    detach(next);
  }
}

// Makes `to` (a default list) a deep copy of `from`.
template <typename L, typename N, typename Link>
void copy(L& to, const L& from, Link link) {
  std::vector<std::pair<const L*, L*>> todo{{&from, &to}};
  while (!todo.empty()) {
    const auto [source, target] = todo.back();
    todo.pop_back();
    target->op = source->op;
    const auto side = [&](const auto& in, auto& out) {
      if (const L* inner = link(*in)) {
        out = N{L{}};
        todo.emplace_back(inner, link(*out));
      } else {
        out = in;
      }
    };
    side(source->left, target->left);
    side(source->right, target->right);
  }
}

template <typename L, typename Link>
bool equal(const L& a, const L& b, Link link) {
  std::vector<std::pair<const L*, const L*>> todo{{&a, &b}};
  while (!todo.empty()) {
    const auto [x, y] = todo.back();
    todo.pop_back();
    if (x->op != y->op) return false;
    const auto side = [&](const auto& xs, const auto& ys) {
      const L* xl = link(*xs);
      const L* yl = link(*ys);
      if (xl == nullptr && yl == nullptr) return *xs == *ys;
      if (xl == nullptr || yl == nullptr) return false;
      todo.emplace_back(xl, yl);
      return true;
    };
    if (!side(x->left, y->left) || !side(x->right, y->right)) return false;
  }
  return true;
}

// Calls `part(node)` for each command of the chain `list` heads (every node joined to it that
// is not itself a list), in text order, and `op(o)` for each operator between two of them.
// Stops at the first call of `part` that returns true, and returns true then.
template <typename L, typename N, typename Link, typename Part, typename Op>
bool each_part(const L& list, Link link, Part&& part, Op&& op) {
  std::vector<const L*> above{&list};
  const N* at = &*list.left;
  while (at != nullptr) {
    if (const L* inner = link(*at)) {
      above.push_back(inner);
      at = &*inner->left;
      continue;
    }
    if (part(*at)) return true;
    at = nullptr;
    if (!above.empty()) {
      op(above.back()->op);
      at = &*above.back()->right;
      above.pop_back();
    }
  }
  return false;
}

template <typename L, typename N, typename Link, typename Part>
bool each_part(const L& list, Link link, Part&& part) {
  return each_part<L, N>(list, link, std::forward<Part>(part), [](const auto&) {});
}

}  // namespace kestrove_core::model::chain
