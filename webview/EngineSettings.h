#pragma once
// What the web engine may cost a tray program that shows one small page of its own. The choices
// that live in the environment are read by the engine when it starts its processes, so they are
// made first thing in main.

namespace webview {

// Call before the engine starts; other threads may run (the engine's initialiser starts one).
void prepareWebEngine();

// Starts the web processes of the page windows, so that they get ready while the program
// initialises. Main thread, once GTK is initialised.
void startWebProcesses();

}  // namespace webview
