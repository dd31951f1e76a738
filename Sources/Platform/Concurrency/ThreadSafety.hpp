// Clang's thread-safety attributes, so that the compiler checks which lock guards which member
// (-Wthread-safety in the clang build). Other compilers see nothing.
//
//   platform::Mutex mutex_;
//   std::vector<Entry> entries_ DAYLOOM_GUARDED_BY(mutex_);
//   void pruneLocked() DAYLOOM_REQUIRES(mutex_);
#pragma once

#if defined(__clang__)
#define DAYLOOM_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define DAYLOOM_THREAD_ANNOTATION(x)
#endif

// A type that is a lock ("mutex"), and an RAII type that holds one for its lifetime.
#define DAYLOOM_CAPABILITY(name) DAYLOOM_THREAD_ANNOTATION(capability(name))
#define DAYLOOM_SCOPED_CAPABILITY DAYLOOM_THREAD_ANNOTATION(scoped_lockable)

// A member read or written only with the lock held; a pointer whose target is.
#define DAYLOOM_GUARDED_BY(lock) DAYLOOM_THREAD_ANNOTATION(guarded_by(lock))
#define DAYLOOM_PT_GUARDED_BY(lock) DAYLOOM_THREAD_ANNOTATION(pt_guarded_by(lock))

// Lock order: this lock is taken before / after the named ones.
#define DAYLOOM_ACQUIRED_BEFORE(...) DAYLOOM_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define DAYLOOM_ACQUIRED_AFTER(...) DAYLOOM_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))

// A function that needs the lock held by its caller, or not held (it takes it itself).
#define DAYLOOM_REQUIRES(...) DAYLOOM_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define DAYLOOM_EXCLUDES(...) DAYLOOM_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// A function that takes, tries to take or gives back the lock.
#define DAYLOOM_ACQUIRE(...) DAYLOOM_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define DAYLOOM_TRY_ACQUIRE(...) DAYLOOM_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define DAYLOOM_RELEASE(...) DAYLOOM_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

// A function that returns a reference to the named lock.
#define DAYLOOM_RETURN_CAPABILITY(lock) DAYLOOM_THREAD_ANNOTATION(lock_returned(lock))

// Turns the check off for one function whose locking the analysis cannot follow; say why beside it.
#define DAYLOOM_NO_THREAD_SAFETY_ANALYSIS DAYLOOM_THREAD_ANNOTATION(no_thread_safety_analysis)
