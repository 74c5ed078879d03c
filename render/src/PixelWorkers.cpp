#include "PixelWorkers.h"

#include <algorithm>

namespace render {

namespace {

struct SharedPool {
  std::mutex mutex;
  std::shared_ptr<PixelWorkers> workers;
};

SharedPool& Shared() {
  static SharedPool pool;
  return pool;
}

}  // namespace

std::shared_ptr<PixelWorkers> PixelWorkers::Acquire() {
  SharedPool& shared = Shared();
  std::lock_guard lock(shared.mutex);
  if (!shared.workers) {
    try {
      shared.workers.reset(new PixelWorkers(std::max(1u, std::thread::hardware_concurrency())));
    } catch (const std::exception&) {
      return nullptr;
    }
  }
  return shared.workers->threads_.empty() ? nullptr : shared.workers;
}

void PixelWorkers::Stop() {
  std::shared_ptr<PixelWorkers> last;
  {
    std::lock_guard lock(Shared().mutex);
    last.swap(Shared().workers);
  }
  // Joined here, outside the lock, unless an iteration still holds the pool.
}

PixelWorkers::PixelWorkers(unsigned count) {
  threads_.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    try {
      threads_.emplace_back([this] { WorkerLoop(); });
    } catch (const std::exception&) {
      break;  // run with the workers that did start (possibly none)
    }
  }
}

PixelWorkers::~PixelWorkers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

bool PixelWorkers::Submit(PixelWork& work, std::size_t items) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  try {
    queue_.insert(queue_.end(), items, &work);
  } catch (const std::exception&) {
    std::erase(queue_, &work);
    return false;
  }
  {
    std::lock_guard workLock(work.mutex_);
    work.queued_ += items;
  }
  if (items == 1) {
    wake_.notify_one();
  } else {
    wake_.notify_all();
  }
  return true;
}

void PixelWorkers::Finish(PixelWork& work) {
  {
    std::lock_guard lock(mutex_);
    const auto withdrawn = std::erase(queue_, &work);
    std::lock_guard workLock(work.mutex_);
    work.queued_ -= withdrawn;
  }
  std::unique_lock workLock(work.mutex_);
  work.done_.wait(workLock, [&work] { return work.running_ == 0 && work.queued_ == 0; });
}

void PixelWorkers::WorkerLoop() {
  for (;;) {
    PixelWork* work = nullptr;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      work = queue_.front();
      queue_.pop_front();
      // Counted as running before the queue lock is released, so that
      // Finish() never sees the item neither queued nor running.
      std::lock_guard workLock(work->mutex_);
      --work->queued_;
      ++work->running_;
    }
    work->RunItem();
    std::lock_guard workLock(work->mutex_);
    if (--work->running_ == 0 && work->queued_ == 0) work->done_.notify_all();
    // `work` may be gone as soon as its mutex is released: not touched again.
  }
}

}  // namespace render
