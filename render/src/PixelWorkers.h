// The process's pixel workers: one pool, started on first use and sized to
// the hardware threads, shared by every pixel iteration of every render thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace render {

// One iteration's share-out of work: items that the workers run, each taking
// chunks until none is left. Lives on the stack of the iterating thread, which
// waits in Finish() until no worker touches it any more.
class PixelWork {
 public:
  virtual void RunItem() noexcept = 0;

 protected:
  ~PixelWork() = default;

 private:
  friend class PixelWorkers;
  std::mutex mutex_;
  std::condition_variable done_;
  std::size_t running_ = 0;  // items a worker has taken and not yet finished
  std::size_t queued_ = 0;   // items still waiting in the queue
};

class PixelWorkers {
 public:
  // The process's pool, started on first use, or null when no worker thread
  // could be started. Holders keep it alive through a Stop().
  static std::shared_ptr<PixelWorkers> Acquire();

  // Lets go of the process's pool: its threads are joined as soon as no
  // iteration holds it any more, and the next Acquire() starts a new one.
  static void Stop();

  ~PixelWorkers();
  PixelWorkers(const PixelWorkers&) = delete;
  PixelWorkers& operator=(const PixelWorkers&) = delete;

  // Queues `items` runs of work; false, with nothing queued, when the queue
  // cannot take them.
  bool Submit(PixelWork& work, std::size_t items);

  // Withdraws the items of work that no worker has taken yet (they would find
  // nothing left to do) and waits until the taken ones have finished.
  void Finish(PixelWork& work);

  std::size_t WorkerCount() const { return threads_.size(); }

 private:
  explicit PixelWorkers(unsigned count);
  void WorkerLoop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<PixelWork*> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace render
