// A small pool of threads working through a queue, for outputs written and inputs parsed behind
// the program's back.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace alkit {

// Threads that take the items queued for them in the order they came: owner.run(item) outside
// the lock, then owner.finish(item) under it, waking every waiter. The owner keeps the state
// that its items and its waits share under the same lock. Declare it after the owner's other
// members: it stops its threads first.
template <class Owner, class Item>
class Workers {
 public:
  // Up to threads threads (fewer when no more can be started, none for threads <= 0).
  Workers(Owner& owner, int threads) : owner_(owner) {
    try {
      for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
    }
  }
  // Runs what is queued, then stops the threads.
  ~Workers() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    queued_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  bool running() const { return !threads_.empty(); }
  // The lock of the queue and of the owner's shared state.
  std::mutex& mutex() { return mutex_; }
  // Queues item; the caller holds the lock.
  void push(const Item& item) {
    queue_.push_back(item);
    queued_.notify_one();
  }
  // Waits, holding lock, until done() holds; it is tested again whenever an item finishes.
  template <class Done>
  void wait(std::unique_lock<std::mutex>& lock, Done done) {
    finished_.wait(lock, done);
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      queued_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Item item = queue_.front();
      queue_.pop_front();
      lock.unlock();
      owner_.run(item);
      lock.lock();
      owner_.finish(item);
      finished_.notify_all();
    }
  }

  Owner& owner_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable finished_;
  std::deque<Item> queue_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace alkit
