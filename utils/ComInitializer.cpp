/*
 * Keeps COM-style initialization bookkeeping for each thread. The first guard on a thread fixes
 * its model and reports kOk, and later guards with the same model nest and report kFalse. A guard
 * asking for another model reports kChangedMode and is not counted, so its destructor leaves the
 * count alone.
 */
#include "utils/ComInitializer.h"

#include <stdexcept>

namespace utils {
namespace {

enum class Model { none, apartment, multithreaded };

struct ThreadState {
    Model model = Model::none;
    int count = 0;
};

thread_local ThreadState state;

}  // namespace

ComInitializer::ComInitializer(int mode) {
    Model model = Model::none;
    switch (mode) {
    case 0:
    // Modes 0 and 1 both select the apartment model, so they nest with each other.
    case 1: model = Model::apartment; break;
    case 2: model = Model::multithreaded; break;
    default: throw std::runtime_error("Unable to initialize COM library");
    }
    if (state.count == 0) {
        state.model = model;
        state.count = 1;
        result_ = kOk;
        initialized_ = true;
    } else if (state.model == model) {
        ++state.count;
        result_ = kFalse;
        initialized_ = true;
    } else {
        // The thread keeps its other model; this guard undoes nothing.
        result_ = kChangedMode;
    }
}

ComInitializer::~ComInitializer() {
    if (initialized_ && --state.count == 0) state.model = Model::none;
}

}  // namespace utils
