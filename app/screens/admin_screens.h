#pragma once

class AppContext;

// Registers the administrator pages with the dashboard's drawer and admin card.
void registerAdminScreens(AppContext &context);
