/*
 * Builds the window's built-in content: fixed texts, three capabilities, four steps, three metrics
 * and no messages.
 */
#include "app/model/chat_content.h"

namespace kestrune {

const ChatTexts& ChatTexts::defaultState() {
  // A function-local static set by an immediately called lambda, so the content is built on the
  // first call only. Every id comes from Uuid::random, so ids differ from one program start to the
  // next but stay fixed within one.
  static const ChatTexts state = [] {
    ChatTexts s;
    s.headline = "What should Kestrune do?";
    s.subheadline = "You set the goal. Kestrune acts.";
    s.statusLabel = "Bereit";
    s.statusCaption = "Warte auf deinen Auftrag";
    s.controlNote = "Du bleibst in Kontrolle. Jede Aktion bleibt sichtbar.";
    const PaletteColor accent{99, 102, 241};
    const PaletteColor secondary{107, 107, 107};
    s.capabilities = {
        {Uuid::random(), "eye.fill", "Sehen", "Bildschirm verstehen", accent, 0.96},
        {Uuid::random(), "point.3.connected.trianglepath.dotted", "Planen", "N\u00e4chsten Schritt w\u00e4hlen",
         secondary, 0.91},
        {Uuid::random(), "cursorarrow.click", "Handeln", "Maus, Tastatur, Apps", accent, 0.88},
    };
    // The steps show progress at the second step: the first is completed, the second active and
    // the last two pending.
    s.steps = {
        {Uuid::random(), "Verstehen", "Ziel und sichtbaren Zustand lesen", ChatStepState::completed},
        {Uuid::random(), "Entscheiden", "Sicherste n\u00e4chste Aktion w\u00e4hlen", ChatStepState::active},
        {Uuid::random(), "Ausf\u00fchren", "Maus, Tastatur oder App steuern", ChatStepState::pending},
        {Uuid::random(), "Pr\u00fcfen", "Ergebnis sichtbar best\u00e4tigen", ChatStepState::pending},
    };
    s.metrics = {
        {Uuid::random(), "Modus", "Sicher"},
        {Uuid::random(), "Quelle", "Screen"},
        {Uuid::random(), "Kontrolle", "User"},
    };
    return s;
  }();
  return state;
}

}  // namespace kestrune
