/*
 * Builds the screen from the "intro" layout and adds no behaviour.
 */
#include "app/screen/IntroScreen.hpp"

#include "runtime/layout/Layout.hpp"

IntroScreen::IntroScreen() : Screen(rt::Layout::load("intro")->instantiate()) {}
