#ifndef SHELVIX_APP_IDENTITY_H
#define SHELVIX_APP_IDENTITY_H

// The program's reverse-domain identifier: the settings folder under %APPDATA%
// and the service name of its entries in the credential store.
inline constexpr char kAppIdentifier[] = "com.marlox.Shelvix";

#endif
