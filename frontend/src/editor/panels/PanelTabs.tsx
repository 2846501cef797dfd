// The tab row over a side column (the rail's pages and bookmarks, the side
// panel's properties and comments).

export interface PanelTabsProps<T extends string> {
  tabs: readonly (readonly [T, string])[];
  value: T;
  onChange: (tab: T) => void;
}

export function PanelTabs<T extends string>({ tabs, value, onChange }: PanelTabsProps<T>) {
  return (
    <div className="rail-tabs" role="tablist">
      {tabs.map(([id, label]) => (
        <button
          key={id}
          type="button"
          role="tab"
          aria-selected={value === id}
          className={value === id ? "rail-tab on" : "rail-tab"}
          onClick={() => onChange(id)}
        >
          {label}
        </button>
      ))}
    </div>
  );
}
