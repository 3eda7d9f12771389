/*
 * Lists folders ahead of a tree walk on helper threads, so that the walk often finds a listing
 * ready. The walk submits a request per folder, then takes it once or drops it; helpers pick
 * requests from a shared queue, lowest order first. One mutex guards the queue, the stages and the
 * count of waiting listings. A request that no helper has begun is listed by the walk's own
 * thread, so the result does not depend on the helpers.
 */
#include "tools/tree_walk_ahead.h"

#include <dirent.h>

#include <condition_variable>
#include <mutex>
#include <queue>
#include <system_error>
#include <thread>

namespace tessa::tools {

namespace {

// Listings made ahead and not yet taken by the walk, at most: each holds its folder open.
constexpr std::size_t kListedAhead = 32;

}  // namespace

std::unique_ptr<FolderListing> list_folder(util::Fd folder, const core::CancelFlag& cancel) {
  if (!folder) return nullptr;
  auto listing = std::make_unique<FolderListing>();
  // The records are read in place through a dirent64 pointer, so the buffer needs that type's
  // alignment.
  alignas(dirent64) char buffer[32768];
  for (;;) {
    const ssize_t n = ::getdents64(folder.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // An error part way discards the names read so far; a partial listing is never returned as a
    // whole one.
    if (n < 0) return nullptr;
    if (n == 0) break;
    walk_detail::check_cancel(cancel);
    for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
      const auto* e = reinterpret_cast<const dirent64*>(buffer + at);
      at += e->d_reclen;
      const char* name = e->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      const std::size_t len = std::char_traits<char>::length(name);
      // Stores an offset, as a pointer would break when names grows. Entries "a" and "src" give
      // offsets 0 and 2, lengths 1 and 3.
      listing->items.push_back({listing->names.size(), len, e->d_type});
      listing->names.append(name, len + 1);  // with its NUL, so that it can be handed to openat
    }
  }
  listing->fd = std::move(folder);
  return listing;
}

std::unique_ptr<FolderListing> list_folder(const std::string& path, const core::CancelFlag& cancel) {
  // With O_NOFOLLOW a link as the last part of the path fails to open, which ends as a null
  // listing.
  return list_folder(util::Fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)), cancel);
}

struct FolderReadAhead::Request {
  std::string path;
  std::vector<std::uint32_t> order;
  enum class Stage { Queued, Listing, Listed, Taken, Dropped } stage = Stage::Queued;
  bool dropped = false;  // while a helper lists it
  std::unique_ptr<FolderListing> listing;
};

struct FolderReadAhead::State {
  struct Later {
    bool operator()(const std::shared_ptr<Request>& a, const std::shared_ptr<Request>& b) const {
      // The priority queue puts its greatest element on top, so the reversed comparison brings up
      // the smallest order: {0, 5} before {1}, and {1} before {1, 0}.
      return a->order > b->order;
    }
  };
  std::mutex mutex;
  std::condition_variable work_cv, listed_cv;
  std::priority_queue<std::shared_ptr<Request>, std::vector<std::shared_ptr<Request>>, Later> queue;
  std::size_t listed = 0;  // listings made and not yet taken or dropped
  bool stopping = false;
  std::vector<std::thread> threads;

  void help() {
    std::unique_lock lock(mutex);
    for (;;) {
      work_cv.wait(lock, [&] { return stopping || (!queue.empty() && listed < kListedAhead); });
      if (stopping) return;
      auto request = queue.top();
      queue.pop();
      // Taking or dropping a queued request changes only its stage and leaves it in the queue, so
      // it is discarded here.
      if (request->stage != Request::Stage::Queued) continue;
      request->stage = Request::Stage::Listing;
      // The disk is read without the mutex, or the walk and the other helpers would wait for it.
      lock.unlock();
      std::unique_ptr<FolderListing> listing;
      try {
        listing = list_folder(request->path, {});
      } catch (const std::exception&) {
        listing.reset();  // out of memory: the walk lists it again
      }
      lock.lock();
      if (request->dropped) {
        request->stage = Request::Stage::Dropped;
        continue;
      }
      request->listing = std::move(listing);
      request->stage = Request::Stage::Listed;
      ++listed;
      listed_cv.notify_all();
    }
  }
};

FolderReadAhead::FolderReadAhead(unsigned helpers) : state_(std::make_shared<State>()) {
  for (unsigned i = 0; i < helpers; ++i) {
    try {
      state_->threads.emplace_back([s = state_.get()] { s->help(); });
    } catch (const std::system_error&) {
      break;  // fewer helpers; with none the walk lists every folder itself
    }
  }
}

FolderReadAhead::~FolderReadAhead() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->work_cv.notify_all();
  // The helpers hold a bare pointer to the state, so they must end before it can go.
  for (auto& t : state_->threads) t.join();
}

std::shared_ptr<FolderReadAhead::Request> FolderReadAhead::submit(std::string path, std::vector<std::uint32_t> order) {
  auto request = std::make_shared<Request>();
  request->path = std::move(path);
  request->order = std::move(order);
  // With no helper to empty it, the queue would only grow.
  if (state_->threads.empty()) return request;  // listed by the walk when it gets there
  {
    std::lock_guard lock(state_->mutex);
    state_->queue.push(request);
  }
  state_->work_cv.notify_one();
  return request;
}

std::unique_ptr<FolderListing> FolderReadAhead::take(const std::shared_ptr<Request>& request,
                                                     const core::CancelFlag& cancel) {
  std::unique_lock lock(state_->mutex);
  if (request->stage == Request::Stage::Queued) {
    request->stage = Request::Stage::Taken;  // no helper has begun it: listed here
    lock.unlock();
    return list_folder(request->path, cancel);
  }
  state_->listed_cv.wait(lock, [&] { return request->stage != Request::Stage::Listing; });
  // A request already taken or dropped gives null.
  if (request->stage != Request::Stage::Listed) return nullptr;
  request->stage = Request::Stage::Taken;
  --state_->listed;
  lock.unlock();
  // One place below the limit is free again, so a helper held back by it may go on.
  state_->work_cv.notify_one();
  auto listing = std::move(request->listing);
  // A listing that failed in a helper (out of memory, say) is made again here.
  return listing ? std::move(listing) : list_folder(request->path, cancel);
}

void FolderReadAhead::drop(const std::shared_ptr<Request>& request) {
  std::unique_lock lock(state_->mutex);
  switch (request->stage) {
    case Request::Stage::Queued: request->stage = Request::Stage::Dropped; break;
    // The helper owns the work now; it sees this mark when it has finished and throws the listing
    // away.
    case Request::Stage::Listing: request->dropped = true; break;
    case Request::Stage::Listed:
      request->stage = Request::Stage::Dropped;
      --state_->listed;
      lock.unlock();
      state_->work_cv.notify_one();
      // Freed after the unlock, so that others need not wait while the folder is closed.
      request->listing.reset();
      break;
    default: break;
  }
}

}  // namespace tessa::tools
