#include "transfer/worker_thread.h"

#include <new>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace transfer {

#ifdef _WIN32
struct WorkerThread::Handle {
    HANDLE thread = nullptr;
};

namespace {
DWORD WINAPI Entry(LPVOID job) {
    static_cast<WorkerThread::Job*>(job)->Run();
    return 0;
}
}  // namespace

WorkerThread::WorkerThread(Job& job) : handle_(new (std::nothrow) Handle) {
    if (handle_) {
        handle_->thread = CreateThread(nullptr, 0, &Entry, &job, 0, nullptr);
        if (handle_->thread == nullptr) {
            handle_.reset();
        }
    }
}

void WorkerThread::Join() {
    if (handle_) {
        WaitForSingleObject(handle_->thread, INFINITE);
        CloseHandle(handle_->thread);
        handle_.reset();
    }
}
#else
struct WorkerThread::Handle {
    pthread_t thread{};
};

namespace {
void* Entry(void* job) {
    static_cast<WorkerThread::Job*>(job)->Run();
    return nullptr;
}
}  // namespace

WorkerThread::WorkerThread(Job& job) : handle_(new (std::nothrow) Handle) {
    if (handle_ && pthread_create(&handle_->thread, nullptr, &Entry, &job) != 0) {
        handle_.reset();
    }
}

void WorkerThread::Join() {
    if (handle_) {
        pthread_join(handle_->thread, nullptr);
        handle_.reset();
    }
}
#endif

WorkerThread::WorkerThread() = default;

WorkerThread::WorkerThread(WorkerThread&& other) noexcept : handle_(std::move(other.handle_)) {}

WorkerThread& WorkerThread::operator=(WorkerThread&& other) noexcept {
    if (this != &other) {
        Join();
        handle_ = std::move(other.handle_);
    }
    return *this;
}

WorkerThread::~WorkerThread() {
    Join();
}

}  // namespace transfer
