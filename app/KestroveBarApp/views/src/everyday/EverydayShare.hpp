#pragma once
// How the everyday pages hand a share card to the store's sharer.

#include "KestroveViews/EverydayWeek.hpp"

namespace KestroveBar {
class KestroveStore;
}

namespace KestroveViews::everyday {

ShareCardAction shareAction(KestroveBar::KestroveStore& store);

}  // namespace KestroveViews::everyday
