// A bound on the pixels the workers of a batch hold decoded whole at one time:
// a picture decoded every pixel (--exact) waits for its share before it is
// decoded and gives it back once it is framed, so that four 100 MP pictures on
// four workers are not all held at once. A picture larger than the whole
// budget is framed alone.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tovincli {

// 2^28 pixels (268 MP): about 1 GB at the 3.6 bytes a pixel a picture framed
// whole costs at its peak (its decode, its 32-bit copy, the rescale); a 24 MP
// photo on each of eight workers still runs at once.
inline constexpr uint64_t kWholePixelsAtOnce = uint64_t{1} << 28;

// Whether a picture of `wanted` pixels may start while `held` are held: when
// it fits beside them, or when nothing is held (so that any picture runs).
bool BudgetAllows(uint64_t held, uint64_t wanted, uint64_t limit);

class PixelBudget;

// A share of the budget, given back when it goes (moved with the picture).
class PixelShare {
public:
    PixelShare() = default;
    PixelShare(PixelShare&& other) noexcept;
    PixelShare& operator=(PixelShare&& other) noexcept;
    PixelShare(const PixelShare&) = delete;
    PixelShare& operator=(const PixelShare&) = delete;
    ~PixelShare();

private:
    friend class PixelBudget;
    PixelShare(PixelBudget* budget, uint64_t pixels) : budget_(budget), pixels_(pixels) {}
    void GiveBack();
    PixelBudget* budget_ = nullptr;
    uint64_t pixels_ = 0;
};

class PixelBudget {
public:
    explicit PixelBudget(uint64_t limit = kWholePixelsAtOnce) : limit_(limit) {}
    // Waits until BudgetAllows the picture, then holds its pixels until the
    // share goes.
    PixelShare Take(uint64_t pixels);
    uint64_t Held() const;

private:
    friend class PixelShare;
    void GiveBack(uint64_t pixels);

    const uint64_t limit_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    uint64_t held_ = 0;
};

}  // namespace tovincli
