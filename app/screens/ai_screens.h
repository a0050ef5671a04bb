#pragma once

class AppContext;

// Registers the AI screens with the places that open them: the dashboard's set-up
// dialog and administrators' model screen, and the search page's key settings.
void registerAiScreens(AppContext &context);
