// One labelled on/off row.
export function Switch(props: {
  id: string;
  label: string;
  checked: boolean;
  onChange(on: boolean): void;
  description?: string;
  disabled?: boolean;
}) {
  return (
    <div className="switch-row">
      <label className="switch-label" htmlFor={props.id}>
        <strong>{props.label}</strong>
        {props.description && <span className="switch-description">{props.description}</span>}
      </label>
      <input
        id={props.id}
        type="checkbox"
        role="switch"
        className="switch"
        checked={props.checked}
        disabled={props.disabled}
        onChange={(e) => props.onChange(e.target.checked)}
      />
    </div>
  );
}
