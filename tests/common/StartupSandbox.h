/*
 * Extends SandboxTest so that each test's XDG config home and registry store live inside its own
 * sandbox directory, and puts the process environment back afterward. SetUp saves the earlier
 * XDG_CONFIG_HOME and HOME before redirecting anything, and TearDown drops the registry override
 * before restoring the variables.
 */
#pragma once

#include "platform/env/Environment.h"
#include "platform/registry/Registry.h"
#include "tests/support/Sandbox.h"

#include <stdlib.h>

#include <optional>
#include <string>

namespace testing_support {

// A sandbox holding the user's registry store and XDG_CONFIG_HOME, so the autostart folder is its own.
class StartupSandbox : public SandboxTest {
protected:
    void SetUp() override {
        // Saved before the variable is overwritten below, so TearDown can put the old value back.
        if (const char* old = ::getenv("XDG_CONFIG_HOME")) oldConfig_ = old;
        if (const char* old = ::getenv("HOME")) oldHome_ = old;
        platform::env::set({{"XDG_CONFIG_HOME", (sandbox / "config").c_str()}});
        platform::registry::setStoreDirectoryForTesting(sandbox / "registry");
    }
    void TearDown() override {
        platform::registry::setStoreDirectoryForTesting({});
        if (oldConfig_) platform::env::set({{"XDG_CONFIG_HOME", oldConfig_->c_str()}});
        else platform::env::unset("XDG_CONFIG_HOME");
        // HOME is written back only if it had a value; an unset HOME is left as the test left it.
        if (oldHome_) platform::env::set({{"HOME", oldHome_->c_str()}});
    }
    // Follows the XDG layout: the autostart folder sits under the config directory that SetUp
    // gives XDG_CONFIG_HOME.
    std::filesystem::path autostartFolder() const { return sandbox / "config" / "autostart"; }

private:
    std::optional<std::string> oldConfig_;
    std::optional<std::string> oldHome_;
};

}  // namespace testing_support
