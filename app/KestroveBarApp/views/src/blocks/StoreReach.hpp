#pragma once
// Store operations the building blocks call that the store gains with its home feed and its
// receipt export. Until a store has them these do nothing (and the receipt is empty), so the
// blocks can be placed and drawn meanwhile.

#include <optional>
#include <string>
#include <vector>

#include "KestroveBar/ReceiptData.hpp"

namespace KestroveViews::blocks {

// Hides home-list entries and offers their undo.
template <typename Store>
void hideEntries(Store& store, const std::vector<std::string>& ids) {
  if constexpr (requires { store.v3Delete(ids); }) store.v3Delete(ids);
}

// Today's receipt as the store computes it.
template <typename Store>
KestroveBar::ReceiptData receiptData(const Store& store) {
  if constexpr (requires { store.receiptData(); }) {
    return store.receiptData();
  } else {
    KestroveBar::ReceiptData data;
    data.date = store.now();
    data.example = store.exampleData();
    return data;
  }
}

// Exports the receipt image to the place the store chooses.
template <typename Store>
void exportReceipt(Store& store) {
  if constexpr (requires { store.exportReceiptPNG(std::optional<std::string>{}); }) {
    store.exportReceiptPNG(std::optional<std::string>{});
  }
}

}  // namespace KestroveViews::blocks
