// The settings page: the front end's preferences (each written at once
// through its owner's writer), the host's usage-stats preference, updates,
// the portable card and the credits. Values are read afresh on every opening.

import { useEffect, useState } from "react";

import { getVersion, invoke } from "../bridge";
import { loadAutosave, loadReopenSetting, saveAutosave, saveReopenSetting, type AutosaveSettings } from "../core/saving/autosave";
import { useNotice } from "../core/docs/notice";
import { errorText } from "../core/host";
import { defaultViewSetting, loadNightMode, saveDefaultView, saveNightMode, type DefaultViewSetting } from "../core/viewPrefs";
import { loadAuthorName, saveAuthorName } from "../editor/objects/toolStyle";
import { Card, SegmentedControl, SettingRow, Switch } from "../ui";
import { credits, type HostVersions } from "./credits";
import { PortableCard } from "./portable";
import { UpdateCard } from "./updates";
import "./settings.css";

export interface Prefs {
  usage_stats: boolean;
}

// The maker has no published web address yet. A made-up one would read as
// real and send people nowhere, so the About card names the maker alone
// until there is one.
export const makerAddress: string | null = null;

export function makerLine(address: string | null): string {
  return address ? `Made by Vornelo · ${address}` : "Made by Vornelo";
}

const zoomOptions = [
  { value: "width", label: "Fit width" },
  { value: "page", label: "Fit page" },
  { value: "actual", label: "100%" },
] as const;
const layoutOptions = [
  { value: "single", label: "Single" },
  { value: "spread", label: "Two pages" },
  { value: "cover", label: "Cover + two" },
] as const;
const everyOptions = [
  { value: 15, label: "15 s" },
  { value: 30, label: "30 s" },
  { value: 60, label: "1 min" },
  { value: 300, label: "5 min" },
];

/**
 * The host's usage preference as the switch shows it. A change that the host
 * doesn't take goes back to what the host holds, with a notice: a switch that
 * says "off" while the ping goes on would be a failure shown as success.
 */
export function useHostPrefs(notify: (text: string, kind: "info" | "error") => void) {
  const [prefs, setPrefs] = useState<Prefs | null>(null);
  useEffect(() => {
    let alive = true;
    void invoke<Prefs>("get_prefs")
      .catch(() => ({ usage_stats: true }))
      .then((p) => alive && setPrefs(p));
    return () => {
      alive = false;
    };
  }, []);
  const setUsage = async (on: boolean) => {
    if (!prefs) return;
    const before = prefs;
    const sent = { ...prefs, usage_stats: on };
    setPrefs(sent);
    try {
      setPrefs(await invoke<Prefs>("set_prefs", { prefs: sent }));
    } catch (err) {
      setPrefs(await invoke<Prefs>("get_prefs").catch(() => before));
      notify(`Couldn't change the usage stats setting: ${errorText(err)}`, "error");
    }
  };
  return { prefs, setUsage };
}

export function SettingsPane() {
  const { notify } = useNotice();
  const [reopen, setReopen] = useState(loadReopenSetting);
  const [author, setAuthor] = useState(loadAuthorName);
  const [view, setView] = useState<DefaultViewSetting>(defaultViewSetting);
  const [night, setNight] = useState(loadNightMode);
  const [autosave, setAutosave] = useState<AutosaveSettings>(loadAutosave);
  const { prefs, setUsage } = useHostPrefs(notify);
  const [version, setVersion] = useState("");
  const [hostVersions, setHostVersions] = useState<HostVersions>({});

  useEffect(() => {
    let alive = true;
    void getVersion()
      .then((v) => alive && setVersion(v))
      .catch(() => {});
    void invoke<HostVersions>("component_versions")
      .then((v) => alive && setHostVersions(v))
      .catch(() => {});
    return () => {
      alive = false;
    };
  }, []);

  const changeView = (next: DefaultViewSetting) => {
    setView(next);
    saveDefaultView(next);
  };
  const changeAutosave = (next: AutosaveSettings) => {
    setAutosave(next);
    saveAutosave(next);
  };

  return (
    <div className="pane scroll settings">
      <Card title="DOCUMENTS">
        <SettingRow label="Reopen last session's files on launch" hint="Files that were moved or deleted are skipped.">
          <Switch
            label="Reopen last session's files on launch"
            checked={reopen}
            onChange={(on) => {
              setReopen(on);
              saveReopenSetting(on);
            }}
          />
        </SettingRow>
        <SettingRow
          label="Your name on comments"
          hint="Shown as the author of sticky notes and comments, in Vornelo PDF and other PDF readers."
        >
          <input
            className="text-input"
            type="text"
            placeholder="Your name"
            maxLength={60}
            value={author}
            aria-label="Your name on comments"
            onChange={(e) => {
              setAuthor(e.target.value);
              saveAuthorName(e.target.value);
            }}
          />
        </SettingRow>
        <SettingRow
          label="Open documents at"
          hint="Used the first time a file opens; after that each file remembers its own page, zoom and layout."
        >
          <SegmentedControl value={view.zoom} options={zoomOptions} onChange={(zoom) => changeView({ ...view, zoom })} />
        </SettingRow>
        <SettingRow label="Page layout">
          <SegmentedControl value={view.layout} options={layoutOptions} onChange={(layout) => changeView({ ...view, layout })} />
        </SettingRow>
        <SettingRow label="Night reading" hint="Dark pages for reading at night. Your edits and the saved file are not affected.">
          <Switch
            label="Night reading"
            checked={night}
            onChange={(on) => {
              setNight(on);
              saveNightMode(on);
            }}
          />
        </SettingRow>
      </Card>
      <Card title="AUTOSAVE">
        <SettingRow
          label="Autosave unsaved work"
          hint="Keeps a recovery copy of documents with unsaved changes, so a crash or power cut doesn't lose them. Saved files are never touched."
        >
          <Switch label="Autosave unsaved work" checked={autosave.on} onChange={(on) => changeAutosave({ ...autosave, on })} />
        </SettingRow>
        <SettingRow label="Every">
          <SegmentedControl value={autosave.every} options={everyOptions} onChange={(every) => changeAutosave({ ...autosave, every })} />
        </SettingRow>
      </Card>
      <Card title="PRIVACY">
        <SettingRow
          label="Send anonymous usage stats"
          hint="Sends a random install ID and the app version, twice a day. No files, names, emails or keys. Helps decide what to build next."
        >
          <Switch
            label="Send anonymous usage stats"
            checked={prefs?.usage_stats ?? true}
            disabled={!prefs}
            onChange={(on) => void setUsage(on)}
          />
        </SettingRow>
      </Card>
      <UpdateCard />
      <PortableCard />
      <Card title="ABOUT">
        <SettingRow label={`Vornelo PDF${version ? ` v${version}` : ""}`} hint={makerLine(makerAddress)} />
        <div className="credits">
          {credits(hostVersions).map((c) => (
            <div className="credit-row" key={c.what}>
              <b>{c.name}</b>
              <span className="text-muted">{c.what}</span>
              <span className="credit-license">{c.license}</span>
            </div>
          ))}
        </div>
        <p className="text-muted">License texts are installed in the app's licenses folder.</p>
      </Card>
    </div>
  );
}
