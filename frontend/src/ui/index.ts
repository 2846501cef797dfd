// The shared controls of every screen, with their stylesheet.
import "./widgets.css";

export { Card } from "./Card";
export { Chip } from "./Chip";
export { ContextMenu } from "./ContextMenu";
export type { ContextMenuItem } from "./ContextMenu";
export { Icon } from "./Icon";
export { IconButton } from "./IconButton";
export { icons, glyphCode, iconCode } from "./icons";
export type { IconName } from "./icons";
export { ActionRow, Modal, isModalOpen, useModalLayer } from "./Modal";
export type { CancelButton, DialogButton } from "./Modal";
export { activateOnKey } from "./activateKey";
export { ProgressBar, progressPercent } from "./ProgressBar";
export { SegmentedControl } from "./SegmentedControl";
export type { SegmentedOption } from "./SegmentedControl";
export { SettingRow } from "./SettingRow";
export { Slider } from "./Slider";
export { Switch } from "./Switch";
export { placeTooltip, tooltip, TooltipLayer } from "./Tooltip";
