#pragma once

namespace Velmor::Framework {

// Base of every private-data class that a public class keeps behind a HiddenField.
class HiddenFieldData {
public:
    HiddenFieldData() = default;
    HiddenFieldData(const HiddenFieldData&) = delete;
    HiddenFieldData& operator=(const HiddenFieldData&) = delete;
    virtual ~HiddenFieldData();
};

// Exclusive owner of one HiddenFieldData object (or of nothing), so that a public class
// can hold platform state without naming a platform type in its header. Deletes what it
// holds through the virtual destructor. Not copyable; not guarded for use from several
// threads.
class HiddenField {
public:
    HiddenField() = default;
    // Takes ownership of `data`, which may be null.
    explicit HiddenField(HiddenFieldData* data) : field(data) {}
    HiddenField(const HiddenField&) = delete;
    HiddenField& operator=(const HiddenField&) = delete;
    ~HiddenField();

    // Deletes the object held so far and takes ownership of `data`. Handing back the
    // object already held changes nothing.
    void SetField(HiddenFieldData* data);

    // The held object as the owner's own data class, or null when nothing is held or
    // the held object is of another class. Ownership stays here.
    template <typename T>
    T* GetField() const {
        return dynamic_cast<T*>(field);
    }

private:
    HiddenFieldData* field = nullptr;
};

}  // namespace Velmor::Framework
