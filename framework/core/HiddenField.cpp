/*
 * Ends the life of held private data when its owner is destroyed or another object replaces it.
 */
#include "framework/core/HiddenField.hpp"

namespace Velmor::Framework {

HiddenFieldData::~HiddenFieldData() = default;

HiddenField::~HiddenField() { delete field; }

void HiddenField::SetField(HiddenFieldData* data) {
    // Without this test the delete would leave field pointing at a destroyed object.
    if (data == field) return;
    delete field;
    field = data;
}

}  // namespace Velmor::Framework
