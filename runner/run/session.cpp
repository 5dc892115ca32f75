#include "runner/run/session.h"

#include "host/host_codes.h"

namespace runner {
namespace {

const char* entryResultMeaning(int32_t result) {
    switch (result) {
        case 1: return "the host's flags were refused";
        case 4: return "a host function could not be bound";
        case 5: return "the host's kind was refused";
        default: return "an unknown result";
    }
}

}  // namespace

PluginSession::PluginSession(const standin::SceneDesc& scene, const std::vector<std::string>& hostLacks,
                             Progress& progress, CallTrace& trace)
    : progress_(progress), trace_(trace) {
    standin::resetScene();
    standin::buildScene(scene);
    standin::setLacking(hostLacks);
    // The plug-in's messages are printed by relayMessages(), after each call into it, so
    // that none lands in the middle of a live bar's line and each is shown as text.
    relay_ = true;
    if (relay_) standin::setPrintMessages(false);
    if (trace_.active()) {
        standin::setTraceSink(trace_.sink());
        standin::setRecording(true);
    }
    // Effects are created, loaded and set up at the set-up frame, whatever frames run.
    standin::setFrame(scene.setupFrame);
}

PluginSession::~PluginSession() {
    close();
    if (relay_) standin::setPrintMessages(true);
}

std::string PluginSession::load(const std::string& path) {
    const standin::LoadResult loaded = standin::loadPlugin(path);
    relayMessages();
    if (!loaded.opened) return "cannot load the plug-in " + path + ": " + loaded.error;
    if (loaded.entryResult != 0) {
        // The library stays loaded: the process ends now, and unloading it would also unmap
        // the OpenMP runtime it brought in (not pinned without a successful entry), whose
        // start-up allocation the leak checker would then report as ours.
        std::string told;
        for (const auto& message : standin::messages()) told += (told.empty() ? "\"" : ", \"") + message.text + "\"";
        return "the plug-in " + path + " refused to load: halcyraEntry returned " + std::to_string(loaded.entryResult) +
               " (" + entryResultMeaning(loaded.entryResult) + "); the host was told: " +
               (told.empty() ? "nothing" : told);
    }
    loaded_ = true;
    standin::sendStartupMessages();
    relayMessages();
    return {};
}

int32_t PluginSession::createEffect(HostObject effect) {
    effects_.push_back(effect);
    return standin::sendMessage(nullptr, effect, hostcode::kMsgEffect, hostcode::kEffectCreate);
}

void PluginSession::relayMessages() {
    if (!relay_) return;
    const auto& told = standin::messages();
    for (; messagesShown_ < told.size(); ++messagesShown_) {
        const standin::UserMessage& m = told[messagesShown_];
        progress_.errorLine("[" + m.source + "] " + m.text + (m.title ? " (" + *m.title + ")" : std::string()));
    }
}

bool PluginSession::stopRequested() const { return StopSignals::requested(); }

int PluginSession::stopSignal() const { return StopSignals::signalNumber(); }

void PluginSession::close() {
    if (closed_) return;
    closed_ = true;
    if (loaded_) {
        for (HostObject effect : effects_)
            standin::sendMessage(nullptr, effect, hostcode::kMsgEffect, hostcode::kEffectDestroy);
        standin::unloadPlugin(true);
        relayMessages();
    }
    if (trace_.active()) {
        standin::setRecording(false);
        standin::setTraceSink(nullptr);
        trace_.complete();
    }
}

}  // namespace runner
