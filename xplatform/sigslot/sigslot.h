// Typed signals connected to member functions of receivers.
//
//   class View : public sigslot::has_slots<sigslot::single_threaded> {
//    public:
//     void OnMove(float x, float y);
//   };
//   sigslot::signal<sigslot::single_threaded, float, float> moved;
//   moved.connect(&view, &View::OnMove);
//   moved(1.0f, 2.0f);  // or moved.emit(1.0f, 2.0f)
//
// A signal carries up to six arguments and calls its connections in the
// order they were made; an object connected twice is called twice.
// Connecting and disconnecting from inside a slot is safe: a connection made
// during an emission is first called by the next emission, and one cut
// during an emission is not called after the cut.
//
// A receiver (has_slots) and a signal each cut their connections when they
// are destroyed, so neither needs to outlive the other. A signal must not be
// destroyed from inside its own emission.
//
// Policies:
// - single_threaded: no locks; everything on one thread.
// - multi_threaded_local: a recursive mutex per signal and per receiver.
//   The signal's mutex is held for the whole emission, so connect,
//   disconnect and a receiver's destruction on another thread return only
//   after a running emission is done; after disconnect returns, the
//   receiver is not called again. Locks are only ever taken signal first,
//   receiver second. A receiver that other threads may still signal should
//   call disconnect_all() first thing in its destructor, before its own
//   members go away. A signal and a receiver connected to each other must
//   not be destroyed at the same time on two threads.
#ifndef MIVO_XPLATFORM_SIGSLOT_SIGSLOT_H_
#define MIVO_XPLATFORM_SIGSLOT_SIGSLOT_H_

#include <functional>
#include <iterator>
#include <list>
#include <mutex>
#include <set>
#include <type_traits>

namespace sigslot {

class single_threaded {
 public:
  void lock() {}
  void unlock() {}
};

class multi_threaded_local {
 public:
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

namespace detail {

class receiver_base;

// What a receiver asks of a signal connected to it.
class sender_base {
 public:
  // Cuts every connection to `receiver` and takes this signal off the
  // receiver's list.
  virtual void receiver_gone(receiver_base* receiver) = 0;

 protected:
  ~sender_base() = default;
};

// What a signal asks of a receiver: the list of signals connected to it.
class receiver_base {
 public:
  virtual void add_sender(sender_base* sender) = 0;
  virtual void remove_sender(sender_base* sender) = 0;

 protected:
  ~receiver_base() = default;
};

}  // namespace detail

// Base class of every object whose member functions are slots.
template <class Policy = single_threaded>
class has_slots : public detail::receiver_base {
 public:
  has_slots() = default;
  has_slots(const has_slots&) = delete;
  has_slots& operator=(const has_slots&) = delete;
  virtual ~has_slots() { disconnect_all(); }

  // Cuts every connection of every signal to this object.
  void disconnect_all() {
    for (;;) {
      detail::sender_base* sender;
      {
        std::lock_guard<Policy> hold(lock_);
        if (senders_.empty()) return;
        sender = *senders_.begin();
      }
      // Takes the signal's lock, then ours; removes `sender` from the list.
      sender->receiver_gone(this);
    }
  }

  void add_sender(detail::sender_base* sender) override {
    std::lock_guard<Policy> hold(lock_);
    senders_.insert(sender);
  }
  void remove_sender(detail::sender_base* sender) override {
    std::lock_guard<Policy> hold(lock_);
    senders_.erase(sender);
  }

 private:
  Policy lock_;
  std::set<detail::sender_base*> senders_;
};

template <class Policy, class... Args>
class signal : public detail::sender_base {
  static_assert(sizeof...(Args) <= 6, "a signal carries at most six arguments");

 public:
  signal() = default;
  signal(const signal&) = delete;
  signal& operator=(const signal&) = delete;
  ~signal() { disconnect_all(); }

  // `object` derives from has_slots (of either policy); `method` is one of
  // its member functions (or of a base) taking the signal's arguments.
  template <class T, class Method>
  void connect(T* object, Method method) {
    static_assert(std::is_base_of<detail::receiver_base, T>::value,
                  "receivers derive from sigslot::has_slots");
    std::lock_guard<Policy> hold(lock_);
    connections_.push_back(
        connection{object, [object, method](Args... args) {
                     (object->*method)(args...);
                   }});
    static_cast<detail::receiver_base*>(object)->add_sender(this);
  }

  // Cuts every connection to `object`.
  void disconnect(detail::receiver_base* object) {
    std::lock_guard<Policy> hold(lock_);
    if (cut_locked(object)) object->remove_sender(this);
  }

  void disconnect_all() {
    std::lock_guard<Policy> hold(lock_);
    std::set<detail::receiver_base*> receivers;
    for (connection& c : connections_) {
      if (c.live) receivers.insert(c.receiver);
    }
    for (detail::receiver_base* receiver : receivers) {
      cut_locked(receiver);
      receiver->remove_sender(this);
    }
  }

  // True when at least one connection was called (a sender that hands over
  // ownership with the arguments keeps it when nobody was).
  bool emit(Args... args) {
    std::lock_guard<Policy> hold(lock_);
    if (connections_.empty()) return false;
    emission_scope scope(this);
    bool called = false;
    // Connections made from inside a slot join after `last`.
    auto last = std::prev(connections_.end());
    for (auto it = connections_.begin();; ++it) {
      if (it->live) {
        it->call(args...);
        called = true;
      }
      if (it == last) break;
    }
    return called;
  }

  void operator()(Args... args) { emit(args...); }

  void receiver_gone(detail::receiver_base* receiver) override {
    std::lock_guard<Policy> hold(lock_);
    cut_locked(receiver);
    receiver->remove_sender(this);
  }

 private:
  struct connection {
    connection(detail::receiver_base* r, std::function<void(Args...)> f)
        : receiver(r), call(std::move(f)) {}
    detail::receiver_base* receiver;
    std::function<void(Args...)> call;
    bool live = true;
  };

  // Counts nested emissions; dead connections are erased when the outermost
  // one ends, so that no running emission loses its place.
  class emission_scope {
   public:
    explicit emission_scope(signal* s) : signal_(s) { ++signal_->emitting_; }
    ~emission_scope() {
      if (--signal_->emitting_ == 0 && signal_->has_dead_) {
        signal_->connections_.remove_if(
            [](const connection& c) { return !c.live; });
        signal_->has_dead_ = false;
      }
    }
    emission_scope(const emission_scope&) = delete;
    emission_scope& operator=(const emission_scope&) = delete;

   private:
    signal* signal_;
  };

  // Cuts the connections to `receiver`; true when there was one.
  bool cut_locked(detail::receiver_base* receiver) {
    bool found = false;
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (it->receiver != receiver || !it->live) {
        ++it;
        continue;
      }
      found = true;
      if (emitting_ > 0) {
        it->live = false;
        has_dead_ = true;
        ++it;
      } else {
        it = connections_.erase(it);
      }
    }
    return found;
  }

  Policy lock_;
  std::list<connection> connections_;
  int emitting_ = 0;
  bool has_dead_ = false;
};

}  // namespace sigslot

#endif  // MIVO_XPLATFORM_SIGSLOT_SIGSLOT_H_
