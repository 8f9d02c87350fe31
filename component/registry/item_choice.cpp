// What an item's choice holds, and its handing on. Dropped on the thread that chose: its
// counted call is that thread's.
#include "input_winamp.h"
#include "plugin_row.h"

namespace wa {

item_choice::item_choice() = default;
item_choice::item_choice(item_choice&& o) noexcept
    : row_(std::move(o.row_)),
      registry_(o.registry_),
      counted_(o.counted_),
      playback_(std::move(o.playback_)) {
    o.registry_ = nullptr;
    o.counted_ = false;
}
item_choice& item_choice::operator=(item_choice&& o) noexcept {
    if (this != &o) {
        release();
        row_ = std::move(o.row_);
        registry_ = o.registry_;
        counted_ = o.counted_;
        playback_ = std::move(o.playback_);
        o.registry_ = nullptr;
        o.counted_ = false;
    }
    return *this;
}
item_choice::~item_choice() {
    release();
}

void item_choice::release() {
    row_.reset();
    playback_.reset();
    if (counted_) registry_->end_call();
    counted_ = false;
    if (registry_) registry_->release_ref();
    registry_ = nullptr;
}

const plugin_model& item_choice::model() const {
    return row_->model;
}

}  // namespace wa
