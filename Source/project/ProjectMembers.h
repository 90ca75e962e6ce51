#pragma once

#include <mutex>
#include <utility>

namespace zorvi::project
{
class Directory;

/** One value of the open project that the project open publishes from its job thread while the
    message thread may read it: `get` returns a whole copy taken under the holder's own lock and
    `set` swaps the new value in under it, so no reader ever sees half of a write. Meant for values
    whose copy cannot throw and costs a few instructions (juce::String and juce::File share their
    text, std::shared_ptr shares its object); the previous value is destroyed after the lock is
    released, so releasing a staging folder never deletes files under the lock.

    Any thread. Not copyable. */
template <typename Value>
class PublishedValue
{
public:
    PublishedValue() = default;
    PublishedValue (const PublishedValue&) = delete;
    PublishedValue& operator= (const PublishedValue&) = delete;

    Value get() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return value;
    }

    void set (Value newValue)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            std::swap (value, newValue);
        }
        // newValue, now the previous value, goes here, outside the lock.
    }

private:
    mutable std::mutex mutex;
    Value value {};
};
} // namespace zorvi::project
