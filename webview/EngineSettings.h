#pragma once
// What the web engine may cost a tray program that shows one small page of its own. The choices
// that live in the environment are read by the engine when it starts its processes, so they are
// made before any thread starts: first thing in main.

namespace webview {

// Call once, before any other thread runs.
void prepareWebEngine();

// Starts the web processes of the page windows, so that they get ready while the program
// initialises. Main thread, once GTK is initialised.
void startWebProcesses();

}  // namespace webview
