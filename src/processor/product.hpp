#pragma once
// The product's identity in one place. The id is stored by hosts and in
// preset files: it never changes once released.
namespace fusko::product {

inline constexpr const char* id = "example.zelk.fusko";
inline constexpr const char* name = "FUSKO";
inline constexpr const char* vendor = "ZELK Plugin";
inline constexpr const char* url = "https://zelk.example/fusko";
inline constexpr const char* support_email = "support@zelk.example";
// The about box's last line.
inline constexpr const char* legal_notice =
    "\u00a9 ZELK Plugin. All rights reserved. Kalam typeface \u00a9 Indian Type Foundry, SIL Open Font License 1.1.";
inline constexpr const char* version = "0.15.5";
inline constexpr const char* description = "Carbon mic preamp + opto peak limiter";
inline constexpr const char* vst3_subcategories = "Fx|Dynamics";
inline constexpr const char* features[] = {"audio-effect", "stereo", "limiter"};
inline constexpr const char* sidechain_port_name = "Sidechain";

}  // namespace fusko::product
