// A thread that runs one job and is waited for when it goes: each payload of an install, and
// each range of a split payload, runs on one. Portable (Windows threads, or POSIX threads
// natively); a thread that cannot be had runs nothing, and says so.
#pragma once

#include <memory>

namespace transfer {

class WorkerThread {
  public:
    class Job {
      public:
        virtual ~Job() = default;
        virtual void Run() = 0;
    };

    WorkerThread();
    // Starts `job` (which must outlive the thread) on a thread of its own.
    explicit WorkerThread(Job& job);
    WorkerThread(WorkerThread&& other) noexcept;
    WorkerThread& operator=(WorkerThread&& other) noexcept;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    // Waits for the job to end.
    ~WorkerThread();

    bool started() const { return handle_ != nullptr; }
    void Join();

  private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};

}  // namespace transfer
