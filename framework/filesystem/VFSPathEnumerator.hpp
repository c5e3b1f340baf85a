#pragma once

#include <functional>
#include <memory>

#include "framework/filesystem/VFSPath.hpp"

namespace Velmor::Framework::Filesystem {

// The state that an enumerator and all its copies share: the producer of paths, the
// release of what it holds open, and whether the producer has reported its end.
// Destroying the last share calls `destroy` once (when it holds a function).
struct VFSPathEnumeratorData {
    VFSPathEnumeratorData(std::function<bool(VFSPath&)> moveNext, std::function<void()> destroy);
    ~VFSPathEnumeratorData();

    VFSPathEnumeratorData(const VFSPathEnumeratorData&) = delete;
    VFSPathEnumeratorData& operator=(const VFSPathEnumeratorData&) = delete;

    bool eof = false;
    std::function<bool(VFSPath&)> moveNext;
    std::function<void()> destroy;
};

class VFSPathEnumerator;

// Walks a VFSPathEnumerator in a range-based loop. It does not own the enumerator,
// which must outlive it. The default-constructed iterator is the end.
class VFSPathEnumeratorItterator {
public:
    VFSPathEnumeratorItterator() = default;
    explicit VFSPathEnumeratorItterator(VFSPathEnumerator* enumerator);

    // Both forms advance the enumerator and return this iterator; the postfix form keeps
    // no copy of the earlier state.
    VFSPathEnumeratorItterator& operator++();
    VFSPathEnumeratorItterator& operator++(int);
    // The enumerator's current path; the absolute root for the end iterator.
    VFSPath& operator*();
    // The enumerator's current path; null for the end iterator.
    VFSPath* operator->();

    // Only this iterator's state is consulted: against the end iterator it is equal once
    // its enumerator is done, and the end iterator is never equal to a live one.
    bool operator==(const VFSPathEnumeratorItterator& other) const;
    bool operator!=(const VFSPathEnumeratorItterator& other) const;

private:
    VFSPath emptyPath;
    VFSPathEnumerator* enumerator = nullptr;
};

// A pull sequence of paths, built by a filesystem from a producer and a release
// function. Copies share the producer (advancing one advances all) and each keeps its
// own current path; the producer's resources are released when the last copy goes.
// MoveNext, begin() and the iterator's advance throw std::bad_function_call when the
// producer is empty, and let the producer's own exceptions through. One thread at a time.
class VFSPathEnumerator {
public:
    // The empty sequence: yields nothing and is done at once.
    VFSPathEnumerator() = default;
    VFSPathEnumerator(std::function<bool(VFSPath&)> moveNext, std::function<void()> destroy);

    // Asks the producer for the next path into `current`; false at the end. The producer
    // is asked again after the end.
    bool MoveNext();
    // True for the empty sequence, or once the producer has reported its end.
    bool IsDone() const;

    // Advances once and returns an iterator on this enumerator.
    VFSPathEnumeratorItterator begin();
    VFSPathEnumeratorItterator end();

    // A copy on the heap, sharing the producer; the caller owns it and deletes it.
    VFSPathEnumerator* MakePointer() const;

    std::shared_ptr<VFSPathEnumeratorData> data;
    // The path from the last successful advance; the absolute root before any.
    VFSPath current;
};

}  // namespace Velmor::Framework::Filesystem
