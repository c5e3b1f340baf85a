#include "framework/filesystem/VFSPathEnumerator.hpp"

#include <utility>

namespace Velmor::Framework::Filesystem {

VFSPathEnumeratorData::VFSPathEnumeratorData(std::function<bool(VFSPath&)> moveNext, std::function<void()> destroy)
    : moveNext(std::move(moveNext)), destroy(std::move(destroy)) {}

VFSPathEnumeratorData::~VFSPathEnumeratorData() {
    // Calling an empty std::function throws, and an exception leaving a destructor ends the
    // program.
    if (destroy) destroy();
}

VFSPathEnumerator::VFSPathEnumerator(std::function<bool(VFSPath&)> moveNext, std::function<void()> destroy)
    : data(std::make_shared<VFSPathEnumeratorData>(std::move(moveNext), std::move(destroy))) {}

bool VFSPathEnumerator::MoveNext() {
    if (data == nullptr) return false;
    // std::function throws bad_function_call itself when it is empty, before any state
    // has changed.
    if (data->moveNext(current)) return true;
    data->eof = true;
    return false;
}

bool VFSPathEnumerator::IsDone() const { return data == nullptr || data->eof; }

VFSPathEnumeratorItterator VFSPathEnumerator::begin() {
    // The advance makes a path available for the first dereference. A second begin() therefore
    // continues with the next path and does not restart.
    MoveNext();
    return VFSPathEnumeratorItterator(this);
}

VFSPathEnumeratorItterator VFSPathEnumerator::end() { return VFSPathEnumeratorItterator(); }

VFSPathEnumerator* VFSPathEnumerator::MakePointer() const { return new VFSPathEnumerator(*this); }

VFSPathEnumeratorItterator::VFSPathEnumeratorItterator(VFSPathEnumerator* enumerator) : enumerator(enumerator) {}

VFSPathEnumeratorItterator& VFSPathEnumeratorItterator::operator++() {
    if (enumerator != nullptr) enumerator->MoveNext();
    return *this;
}

VFSPathEnumeratorItterator& VFSPathEnumeratorItterator::operator++(int) { return ++*this; }

VFSPath& VFSPathEnumeratorItterator::operator*() { return enumerator == nullptr ? emptyPath : enumerator->current; }

VFSPath* VFSPathEnumeratorItterator::operator->() { return enumerator == nullptr ? nullptr : &enumerator->current; }

bool VFSPathEnumeratorItterator::operator==(const VFSPathEnumeratorItterator& other) const {
    if (enumerator == other.enumerator) return true;
    if (other.enumerator != nullptr) return false;
    // `enumerator` cannot be null here: two null pointers are equal and have already returned
    // true.
    return enumerator->IsDone();
}

bool VFSPathEnumeratorItterator::operator!=(const VFSPathEnumeratorItterator& other) const { return !(*this == other); }

}  // namespace Velmor::Framework::Filesystem
