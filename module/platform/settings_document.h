// The few DOM operations the settings reader needs. Windows serves them with
// MSXML, Linux with libxml2 (platform/xml_text.cpp); tests can serve their own.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/platform.h"

namespace tovin {

class SettingsNode;
class SettingsNodeList;

class SettingsDocument {
public:
    virtual ~SettingsDocument() = default;
    // Non-negative status with parsed false for a missing, unreadable or malformed file.
    virtual HResult Load(const PathChar* path, bool& parsed) = 0;
    virtual HResult DocumentElement(std::unique_ptr<SettingsNode>& element) = 0;
};

class SettingsNode {
public:
    virtual ~SettingsNode() = default;
    // The first child element of that name; none (null) with a non-negative status.
    virtual HResult SelectFirstChild(const char* name, std::unique_ptr<SettingsNode>& child) = 0;
    // All child elements of that name in document order.
    virtual HResult SelectChildren(const char* name, std::unique_ptr<SettingsNodeList>& list) = 0;
    virtual HResult Text(PathString& text) = 0;
};

class SettingsNodeList {
public:
    virtual ~SettingsNodeList() = default;
    virtual HResult Length(int32_t& length) = 0;
    virtual HResult Item(int32_t index, std::unique_ptr<SettingsNode>& node) = 0;
};

}  // namespace tovin
