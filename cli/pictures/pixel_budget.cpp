/*
 * Keeps a count of pixels held under a mutex. Take waits on a condition variable until
 * BudgetAllows the request, and each PixelShare returns its pixels through GiveBack when destroyed
 * or assigned over, waking every waiter.
 */
#include "pixel_budget.h"

#include <utility>

namespace tovincli {

bool BudgetAllows(uint64_t held, uint64_t wanted, uint64_t limit) {
    // Written as held <= limit - wanted so held + wanted cannot overflow. With a 268 MP limit, 200
    // MP held and 100 MP wanted, the picture waits.
    return held == 0 || (wanted <= limit && held <= limit - wanted);
}

PixelShare::PixelShare(PixelShare&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), pixels_(std::exchange(other.pixels_, 0)) {}

PixelShare& PixelShare::operator=(PixelShare&& other) noexcept {
    if (this != &other) {
        GiveBack();
        budget_ = std::exchange(other.budget_, nullptr);
        pixels_ = std::exchange(other.pixels_, 0);
    }
    return *this;
}

PixelShare::~PixelShare() { GiveBack(); }

void PixelShare::GiveBack() {
    if (budget_) budget_->GiveBack(pixels_);
    budget_ = nullptr;
    pixels_ = 0;
}

PixelShare PixelBudget::Take(uint64_t pixels) {
    std::unique_lock<std::mutex> lock(mutex_);
    freed_.wait(lock, [&] { return BudgetAllows(held_, pixels, limit_); });
    held_ += pixels;
    return PixelShare(this, pixels);
}

uint64_t PixelBudget::Held() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
}

void PixelBudget::GiveBack(uint64_t pixels) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ -= pixels;
    }
    freed_.notify_all();
}

}  // namespace tovincli
