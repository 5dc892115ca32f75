// The module side of the host: user messages, the plug-in path, module registration.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "standin/module_state.h"
#include "standin/registry.h"
#include "standin/standin.h"
#include "standin/trace.h"

namespace standin {

namespace {

// Answers the calls a module makes on its host: it collects user messages, hands out the plug-in
// path and gathers what the module declares about itself. The host functions are reached through a
// table of names and addresses, and what they gather is read back through messages() and module().
// The message list and the print switch are changed under one mutex. The registration is filled in
// call by call until resetModule() replaces it.
std::mutex messageMutex;
std::vector<UserMessage> messageList;
bool printMessages = true;
ModuleRegistration registration;

// A null source or text becomes an empty string, while a null title stays unset, so no title
// differs from an empty one. Source "A", text "b" and title "c" print as "[A] b (c)".
int32_t hostMessageSend(HostObject object, const char* source, int32_t flags, const char* text,
                        const char* title) {
    if (recording()) TraceLine("fxMessageSend").u(object).s(source).i(flags).s(text).s(title);
    UserMessage message;
    message.object = object;
    message.source = source ? source : "";
    message.flags = flags;
    message.text = text ? text : "";
    if (title) message.title = std::string(title);
    // Taken once the message is built; printing and storing share the lock, so the lines appear in
    // the order of the list.
    std::lock_guard<std::mutex> lock(messageMutex);
    if (printMessages) {
        std::string line = "[" + message.source + "] " + message.text;
        if (message.title) line += " (" + *message.title + ")";
        line += '\n';
        std::fputs(line.c_str(), stderr);
    }
    messageList.push_back(std::move(message));
    return 1;
}

// Returns 1 only if the whole path fitted: ten characters need a size of 11, and a size of 8 gives
// seven characters and the answer 0.
int32_t hostPluginPath(char* buffer, int32_t size, int32_t flags) {
    if (recording()) TraceLine("fxPluginPath").out(buffer).i(size).i(flags);
    if (!buffer || size <= 0) return 0;
    // Bounded copy: a path longer than the buffer arrives cut, always null-terminated.
    const std::string& path = pluginPath();
    // One byte is kept for the terminator; size is at least 1 here, so the subtraction cannot
    // wrap.
    size_t length = path.size() < static_cast<size_t>(size) - 1 ? path.size()
                                                                 : static_cast<size_t>(size) - 1;
    std::memcpy(buffer, path.data(), length);
    buffer[length] = '\0';
    return length == path.size() ? 1 : 0;
}

int32_t hostModuleDescription(const char* name, int32_t flags) {
    if (recording()) TraceLine("fxModuleDescription").s(name).i(flags);
    registration.description = name ? name : "";
    return 1;
}

// Entries add up, repeats included, whereas a second description or registration overwrites the
// first.
int32_t hostModuleAccess(uint32_t message, uint64_t subCodeMask, int32_t flags) {
    if (recording()) TraceLine("fxModuleAccess").u(message).u(subCodeMask).i(flags);
    registration.access.push_back(ModuleRegistration::Access{message, subCodeMask, flags});
    return 1;
}

// Leaves the description and the access entries alone, so the order of the module's calls does not
// matter.
int32_t hostModuleRegister(int32_t kind, const char* name, ModuleCallbackFn callback,
                           int32_t flags) {
    if (recording())
        TraceLine("fxModuleRegister").i(kind).s(name).ptr(reinterpret_cast<const void*>(callback)).i(flags);
    registration.kind = kind;
    registration.name = name ? name : "";
    registration.callback = callback;
    registration.flags = flags;
    return 1;
}

// Only the number of calls is kept; the arguments go to the trace alone.
int32_t hostInitEffectManipulator(const char* name, int32_t flags) {
    if (recording()) TraceLine("fxInitEffectManipulator").s(name).i(flags);
    ++registration.effectManipulatorInits;
    return 1;
}

}  // namespace

const std::vector<HostFunction>& moduleFunctions() {
    // The addresses lose their type here, so a caller must cast each one back to its function's
    // exact signature.
    static const std::vector<HostFunction> functions = {
        {"fxMessageSend", reinterpret_cast<void*>(&hostMessageSend)},
        {"fxPluginPath", reinterpret_cast<void*>(&hostPluginPath)},
        {"fxModuleDescription", reinterpret_cast<void*>(&hostModuleDescription)},
        {"fxModuleAccess", reinterpret_cast<void*>(&hostModuleAccess)},
        {"fxModuleRegister", reinterpret_cast<void*>(&hostModuleRegister)},
        {"fxInitEffectManipulator", reinterpret_cast<void*>(&hostInitEffectManipulator)},
    };
    return functions;
}

const std::vector<UserMessage>& messages() { return messageList; }

void clearMessages() {
    std::lock_guard<std::mutex> lock(messageMutex);
    messageList.clear();
}

void setPrintMessages(bool print) {
    std::lock_guard<std::mutex> lock(messageMutex);
    printMessages = print;
}

const ModuleRegistration& module() { return registration; }

void resetModule() { registration = ModuleRegistration{}; }

}  // namespace standin
