import type { ReactNode } from "react";

export interface CardProps {
  title: ReactNode;
  children?: ReactNode;
}

export function Card({ title, children }: CardProps) {
  return (
    <section className="card">
      <h2 className="card-title">{title}</h2>
      {children}
    </section>
  );
}
