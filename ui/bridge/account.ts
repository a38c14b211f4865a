// The page side of the account operations around the service session: sign-in with
// the remembered addresses, the password reset, the country guess, the service's
// documents and an administrator's view of a user. The core keeps every sign-in and
// reset token; answers here never carry one.

import { channel, type Channel } from "./channel";
import type { ServiceUserView } from "./serviceSession";

/** A document of the service as the core hands it on. */
export interface ServiceDocument {
  key: "terms" | "privacy";
  version: number | string | null;
  accepted: boolean;
  title: string | null;
  content: string;
}

export interface DetectedCountry {
  code: string | null;
  name: string | null;
}

/** Signs in; on success the address joins the remembered list when `remember`, else leaves it. */
export const signIn = (email: string, password: string, remember: boolean, source: Channel = channel()) =>
  source.call<ServiceUserView>("signin.login", { email, password, remember });
export const rememberedEmails = (source: Channel = channel()) => source.call<string[]>("signin.rememberedEmails");
/** Forgets one remembered address; answers the list without it. */
export const forgetEmail = (email: string, source: Channel = channel()) =>
  source.call<string[]>("signin.forgetEmail", { email });

export const forgotPassword = (email: string, source: Channel = channel()) =>
  source.call<null>("account.forgotPassword", { email });
export const verifyResetCode = (email: string, code: string, source: Channel = channel()) =>
  source.call<null>("account.verifyResetCode", { email, code });
export const resetPassword = (password: string, source: Channel = channel()) =>
  source.call<null>("account.resetPassword", { password });
export const cancelReset = (source: Channel = channel()) => source.call<null>("account.cancelReset");

export const detectCountry = (source: Channel = channel()) => source.call<DetectedCountry>("account.detectCountry");
export const getDocument = (key: "terms" | "privacy", source: Channel = channel()) =>
  source.call<ServiceDocument>("documents.get", { key });
/** Records the acceptance; the core then lets the frame move on. */
export const acceptDocument = (version: number | string, source: Channel = channel()) =>
  source.call<null>("documents.accept", { version });

/** The signed-in administrator views the product as the user with this e-mail. */
export const viewAsUser = (email: string, source: Channel = channel()) =>
  source.call<ServiceUserView>("admin.viewAsUser", { email });
