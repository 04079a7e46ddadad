// Attributes that let clang's thread-safety analysis (-Wthread-safety) check
// at compile time that guarded state is touched only with its mutex held.
// Other compilers see nothing.
#pragma once

#if defined(__clang__)
#define TARNWICK_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define TARNWICK_THREAD_ATTRIBUTE(x)
#endif

// A type that is a lock (a mutex).
#define CAPABILITY(name) TARNWICK_THREAD_ATTRIBUTE(capability(name))
// A type whose objects hold a lock from construction to destruction.
#define SCOPED_CAPABILITY TARNWICK_THREAD_ATTRIBUTE(scoped_lockable)
// A member read and written only with the lock held.
#define GUARDED_BY(lock) TARNWICK_THREAD_ATTRIBUTE(guarded_by(lock))
// A pointer whose pointee is read and written only with the lock held.
#define PT_GUARDED_BY(lock) TARNWICK_THREAD_ATTRIBUTE(pt_guarded_by(lock))
// A function that the caller calls with the locks held.
#define REQUIRES(...) TARNWICK_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
// A function that takes the locks itself, so the caller must not hold them.
#define EXCLUDES(...) TARNWICK_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
// A function that returns with the locks held, or released.
#define ACQUIRE(...) TARNWICK_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) TARNWICK_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
