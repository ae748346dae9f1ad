// A key's values: the list in the order first written, and its index by
// name once the list is long.

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/emulated/machine_impl.h"

namespace vexlo::emulated {

namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// A hash of the name as NameEqual compares it (a-z folded to A-Z), every
// unit of it: names of one key may differ anywhere.
std::uint64_t FoldedHash(std::u16string_view name) {
  // Seeding with the length separates names that differ only in how long they are.
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ name.size();
  for (const char16_t c : name) h = (h ^ FoldName(c)) * 0xFF51AFD7ED558CCDull;
  return h ^ (h >> 31);
}

}  // namespace

std::size_t ValueList::Index::Start(std::u16string_view name) const {
  // The top bits of the hash choose the cell: with 64 cells shift is 58, which leaves a number
  // from 0 to 63.
  return static_cast<std::size_t>(FoldedHash(name) >> shift);
}

// A cell holds the place plus one, so that 0 can mean empty. A taken cell sends the search to the
// next one, wrapping at the end through the mask, which needs a power-of-two cell count and at
// least one empty cell.
void ValueList::Index::Insert(std::u16string_view name, std::size_t place) {
  const std::size_t mask = cells.size() - 1;
  std::size_t i = Start(name);
  while (cells[i] != 0) i = (i + 1) & mask;
  cells[i] = static_cast<std::uint32_t>(place + 1);
}

const Value* ValueList::FindIndexed(std::u16string_view name) const {
  const std::size_t place = Place(name);
  return place == kNone ? nullptr : &values_[place];
}

std::size_t ValueList::Place(std::u16string_view name) const {
  if (!index_) {
    for (std::size_t i = 0; i < values_.size(); ++i) {
      if (NameEqual(values_[i].name, name)) return i;
    }
    return kNone;
  }
  const Index& x = *index_;
  const std::size_t mask = x.cells.size() - 1;
  for (std::size_t i = x.Start(name);; i = (i + 1) & mask) {
    const std::uint32_t cell = x.cells[i];
    if (cell == 0) return kNone;
    const std::size_t place = cell - 1;
    // An erased place keeps its cell, so the search goes on past it to names stored further along.
    // The gap test stops the blanked value from matching.
    if (!x.gap[place] && NameEqual(values_[place].name, name)) return place;
  }
}

// Runs after the new value is already at the back of values_.
void ValueList::Appended() {
  if (!index_) {
    Reindex();
    return;
  }
  Index& x = *index_;
  x.gap.push_back(false);
  // At most half the cells are in use, which keeps searches short and sure to end. With 64 cells
  // the 33rd place triggers a rebuild, to 256.
  if (values_.size() * 2 > x.cells.size()) {
    Reindex();
  } else {
    x.Insert(values_.back().name, values_.size() - 1);
  }
}

bool ValueList::Erase(std::u16string_view name) {
  const std::size_t place = Place(name);
  if (place == kNone) return false;
  if (!index_) {
    values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(place));
    return true;
  }
  // Removing the element would shift every later place and make the cells wrong, so it is blanked
  // and marked instead.
  values_[place] = Value{};  // what it held goes now
  index_->gap[place] = true;
  firstGap_ = gaps_ == 0 ? place : std::min(firstGap_, place);
  ++gaps_;
  // Compacts once gaps outnumber live values: of 10 places, the sixth gap does it.
  if (gaps_ > values_.size() - gaps_) Compact();
  return true;
}

void ValueList::Reindex() const {
  const std::size_t places = values_.size();
  if (places <= kIndexAbove && gaps_ == 0) {
    index_.reset();
    return;
  }
  if (!index_) {
    index_ = std::make_unique<Index>();
    // Only a new index needs its marks set up; an existing one already has one per place, and they
    // must survive the rebuild.
    index_->gap.assign(places, false);
  }
  Index& x = *index_;
  // Room for the places to double before the next rebuild.
  std::size_t cells = 64;
  int bits = 6;
  while (cells < 4 * places) {
    cells *= 2;
    ++bits;
  }
  x.cells.assign(cells, 0);
  x.shift = 64 - bits;
  for (std::size_t place = 0; place < places; ++place) {
    if (!x.gap[place]) x.Insert(values_[place].name, place);
  }
}

void ValueList::Compact() const {
  std::vector<bool>& gap = index_->gap;
  // Everything before the first gap is already in place; the rest moves down in order.
  std::size_t out = firstGap_;
  for (std::size_t in = firstGap_; in < values_.size(); ++in) {
    if (gap[in]) continue;
    values_[out++] = std::move(values_[in]);
  }
  values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(out), values_.end());
  gap.assign(out, false);
  // Must be zero before Reindex, which drops the index of a short list only when no gaps remain.
  gaps_ = 0;
  Reindex();
}

}  // namespace vexlo::emulated
