/*
 * Holds the release notes as one JSON array, parsed on first use and ordered newest version first.
 * Each version has a date and items that carry an icon name and the same text in English, Romanian
 * and German.
 */
#include "release-notes.hpp"

namespace quorvan::agent_sim {

const nlohmann::json& release_notes() {
  // A function-local static is built once, with thread-safe initialisation, and a malformed
  // literal would throw from parse on that first call rather than at startup.
  static const nlohmann::json notes = nlohmann::json::parse(R"json([
  {"version": "0.2.65", "date": "2026-12-01", "items": [
    {"icon": "photo", "en": "The gallery shows download progress and speed while an original loads.",
     "ro": "Galeria arată progresul și viteza descărcării cât se încarcă originalul.",
     "de": "Die Galerie zeigt Fortschritt und Geschwindigkeit, während ein Original lädt."},
    {"icon": "chat", "en": "React to chat messages with one click.",
     "ro": "Reacționează la mesaje cu un singur clic.",
     "de": "Reagiere mit einem Klick auf Chatnachrichten."},
    {"icon": "fix", "en": "Fixes for linking with a new phone.",
     "ro": "Remedieri pentru conectarea cu un telefon nou.",
     "de": "Korrekturen beim Verbinden mit einem neuen Telefon."}]},
  {"version": "0.2.60", "date": "2026-10-14", "items": [
    {"icon": "folder", "en": "Documents folders can move files to the cloud to free space.",
     "ro": "Folderele Documente pot muta fișierele în cloud ca să elibereze spațiu.",
     "de": "Dokumentordner können Dateien in die Cloud verschieben, um Platz zu schaffen."},
    {"icon": "sync", "en": "Sync now starts at once from the tray.",
     "ro": "Sincronizarea pornește imediat din bara de sistem.",
     "de": "Jetzt synchronisieren startet sofort über das Infobereich-Symbol."}]},
  {"version": "0.2.51", "date": "2026-08-02", "items": [
    {"icon": "lock", "en": "Chats on this computer use their own key, certified by your phone.",
     "ro": "Chaturile de pe acest calculator folosesc o cheie proprie, certificată de telefon.",
     "de": "Chats auf diesem Computer nutzen einen eigenen Schlüssel, bestätigt vom Telefon."},
    {"icon": "speed", "en": "Faster start.", "ro": "Pornire mai rapidă.", "de": "Schnellerer Start."}]},
  {"version": "0.2.40", "date": "2026-05-20", "items": [
    {"icon": "sparkles", "en": "First release of Quorvan Desktop.",
     "ro": "Prima versiune a Quorvan Desktop.",
     "de": "Erste Version von Quorvan Desktop."}]}
])json");
  // Callers get a reference to the one shared value, which lives until the program ends.
  return notes;
}

}  // namespace quorvan::agent_sim
