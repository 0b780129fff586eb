#pragma once
// What every process that shows the window does before loading QML: the application and the UI
// tests share it, so the tests see the window exactly as users do.

#include <QByteArray>
#include <QUrl>

class QQmlEngine;

namespace trovane::ui {

// Pins the Controls style: ours (Trovane.Style: edges and focus rings that stand out in both
// palettes) over Fusion, the same on every desktop, so tests and screenshots are reproducible.
// Call before any engine loads; the application object need not exist yet.
void pinStyle();

// Pins the style (pinStyle) and, when TROVANE_COLOR_SCHEME is "dark" or "light", replaces the system palette
// with that scheme (for previews and screenshots; otherwise the system's palette is followed).
// Call after the application object exists and before any engine loads.
void prepareApplication();

// Replaces the application's palette with our "dark" or "light" scheme; any other value leaves it.
// Engines created afterwards draw in it.
void applyColorScheme(const QByteArray& scheme);

// Makes the engine find the modules compiled into this binary and the transcript's thumbnails.
void prepareEngine(QQmlEngine& engine);

// The window's QML.
QUrl mainUrl();

} // namespace trovane::ui
