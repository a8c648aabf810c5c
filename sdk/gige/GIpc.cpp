/*
 * Keeps two named objects, a four-byte shared memory counter and a semaphore, that processes of
 * one user find by the same name. IpcName builds that name for the constructors and for Unlink, so
 * both must be given the same tag. Each constructor opens or creates its object and leaves its
 * pointer null when that fails. The counter then works on a private value, while the stop signal
 * answers false.
 */
#include "sdk/gige/GIpc.h"

#include <errno.h>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace gige {

namespace {
constexpr const char* kCounterStem = "nembra-gige-cnt-cb508249-5cc3-4ff3-8b8a-2141afa9f644";
constexpr const char* kStopStem = "nembra-gige-stop-B539C6E0-3666-41F3-84D1-511FE762209D";
}  // namespace

// For uid 1000 and tag t1 the name is a slash, the stem and then -1000-t1; an empty tag adds no
// second dash.
std::string IpcName(const char* stem, const std::string& tag) {
  std::string name = "/";
  name.append(stem).append("-").append(std::to_string(unsigned(getuid())));
  if (!tag.empty()) name.append("-").append(tag);
  return name;
}

SharedCounter::SharedCounter(const std::string& tag) {
  std::string name = IpcName(kCounterStem, tag);
  int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error_ = std::string("shm_open: ") + std::strerror(errno);
    return;
  }
  struct stat st {};
  // An object of that name that another user created (or opened wider) is not ours to use.
  if (fstat(fd, &st) != 0 || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
    error_ = "shm owner or mode mismatch";
    ::close(fd);
    return;
  }
  // A new object has size 0, and growing it fills it with zeros, so counting starts at 0. One that
  // already has 4 bytes keeps its count.
  if (st.st_size != 4 && ftruncate(fd, 4) != 0) {
    error_ = std::string("ftruncate: ") + std::strerror(errno);
    ::close(fd);
    return;
  }
  void* p = mmap(nullptr, 4, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (p == MAP_FAILED) {
    error_ = std::string("mmap: ") + std::strerror(errno);
    return;
  }
  mapped_ = static_cast<uint32_t*>(p);
}

SharedCounter::~SharedCounter() {
  if (mapped_) munmap(mapped_, 4);
}

uint32_t SharedCounter::Load() const {
  uint32_t* p = mapped_ ? mapped_ : const_cast<uint32_t*>(&private_);
  return std::atomic_ref<uint32_t>(*p).load();
}

uint32_t SharedCounter::Increment() {
  uint32_t* p = mapped_ ? mapped_ : &private_;
  // fetch_add returns the value before the addition, hence the + 1; after 0xFFFFFFFF the result
  // wraps to 0.
  return std::atomic_ref<uint32_t>(*p).fetch_add(1) + 1;
}

void SharedCounter::Unlink(const std::string& tag) { shm_unlink(IpcName(kCounterStem, tag).c_str()); }

GlobalStop::GlobalStop(const std::string& tag) {
  std::string name = IpcName(kStopStem, tag);
  // The initial value 0 counts only when this call creates the semaphore; an existing one keeps a
  // signal already set.
  sem_t* s = sem_open(name.c_str(), O_CREAT, 0600, 0);
  if (s == SEM_FAILED) return;
  // Named semaphores live in /dev/shm as "sem.<name>"; refuse one that another user owns.
  struct stat st {};
  std::string path = "/dev/shm/sem.";
  path.append(name, 1, std::string::npos);
  if (stat(path.c_str(), &st) == 0 && (st.st_uid != getuid() || (st.st_mode & 077) != 0)) {
    sem_close(s);
    return;
  }
  sem_ = s;
}

GlobalStop::~GlobalStop() {
  if (sem_) sem_close(static_cast<sem_t*>(sem_));
}

bool GlobalStop::Set() {
  if (!sem_) return false;
  int v = 0;
  // An event holds one signal at most.
  if (sem_getvalue(static_cast<sem_t*>(sem_), &v) == 0 && v > 0) return true;
  return sem_post(static_cast<sem_t*>(sem_)) == 0;
}

bool GlobalStop::TryWait() { return sem_ && sem_trywait(static_cast<sem_t*>(sem_)) == 0; }

void GlobalStop::Unlink(const std::string& tag) { sem_unlink(IpcName(kStopStem, tag).c_str()); }

}  // namespace gige
