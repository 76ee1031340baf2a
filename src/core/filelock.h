#pragma once
// An exclusive lock between programs, held on a file of its own beside the file being updated.
// The system drops the lock of a program that dies, so a crash never leaves the file locked; the
// lock file is removed when the lock is released.
#include <QString>
#include <chrono>

class FileLock {
  public:
    explicit FileLock(const QString& lockPath);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    enum class Result { Acquired, Busy, Failed };
    // Waits up to `wait` while another program holds it. On Failed, *reason says why.
    Result Acquire(std::chrono::milliseconds wait, QString* reason = nullptr);
    void Release();

  private:
    QString path_;
    int fd_ = -1;
#ifdef _WIN32
    void* qtLock_ = nullptr;
#endif
};
