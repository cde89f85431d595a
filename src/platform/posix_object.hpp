#pragma once
// A POSIX object that one call sets up and another must release (pthread_attr_t,
// posix_spawnattr_t, posix_spawn_file_actions_t): released exactly when set-up worked.

namespace brevix::platform {

template <class T, int (*initialize)(T*), int (*destroy)(T*)>
class PosixObject {
public:
    PosixObject() : init_error_(initialize(&object_)) {}
    ~PosixObject() {
        if (init_error_ == 0) {
            destroy(&object_);
        }
    }
    PosixObject(const PosixObject&) = delete;
    PosixObject& operator=(const PosixObject&) = delete;

    // 0 when set-up worked, else the error number it gave.
    [[nodiscard]] int init_error() const { return init_error_; }
    T* get() { return &object_; }

private:
    T object_{};
    int init_error_;
};

}  // namespace brevix::platform
