import type { Sample } from "../../formatters/frame/SampleButton";
import type { SqlDialect } from "./sql";

const s = (name: string, content: string): Sample => ({ name, content });

export const SQL_SAMPLES: Record<SqlDialect, readonly Sample[]> = {
  sql: [
    s("Simple Query", "select id, name, email from customers where active = 1 and created_at >= '2026-01-01' order by name asc limit 20;"),
    s(
      "Join Example",
      "select c.name, count(o.id) as orders, sum(o.total) as revenue from customers c inner join orders o on o.customer_id = c.id where o.status = 'paid' group by c.name order by revenue desc;",
    ),
  ],
  postgresql: [
    s(
      "Simple Query",
      "select u.id, u.email, count(p.id) as posts, max(p.published_at) as last_post from users u left join posts p on p.author_id = u.id group by u.id, u.email having count(p.id) > 5 order by posts desc;",
    ),
    s(
      "JSON Functions",
      "select id, payload->>'event' as event, (payload->>'amount')::numeric as amount, payload->'user'->>'country' as country from events where payload->>'event' = 'purchase' order by id desc limit 50;",
    ),
  ],
  mysql: [
    s(
      "Simple Query",
      "select p.category, count(*) as items, avg(p.price) as avg_price, sum(oi.quantity) as sold from products p join order_items oi on oi.product_id = p.id group by p.category order by sold desc;",
    ),
    s(
      "With Date Functions",
      "select date_format(created_at, '%Y-%m-%d') as day, count(*) as signups from users where created_at >= date_sub(curdate(), interval 30 day) group by day order by day;",
    ),
  ],
  mariadb: [
    s(
      "Simple Query",
      "select p.name, p.price, c.name as category from products p join categories c on c.id = p.category_id where p.price between 10 and 100 order by p.price;",
    ),
    s(
      "With Subquery",
      "select customer_id, sum(total) as spent from orders group by customer_id having sum(total) > (select avg(total) * 10 from orders) order by spent desc;",
    ),
  ],
  tsql: [
    s(
      "Simple Query",
      "select top 10 e.[FirstName], e.[LastName], d.[Name] as Department, m.[LastName] as Manager from [dbo].[Employees] e left join [dbo].[Departments] d on d.[Id] = e.[DepartmentId] left join [dbo].[Employees] m on m.[Id] = e.[ManagerId] order by e.[LastName];",
    ),
    s(
      "With CTE",
      "with Sales as (select SalesPersonId, sum(isnull(Amount, 0)) as Total from dbo.Orders where OrderDate >= '2026-01-01' group by SalesPersonId) select p.Name, isnull(s.Total, 0) as Total from dbo.People p left join Sales s on s.SalesPersonId = p.Id order by Total desc;",
    ),
  ],
  sqlite: [
    s(
      "Simple Query",
      "select a.title, count(t.id) as tracks, sum(t.milliseconds) / 60000 as minutes from albums a left join tracks t on t.album_id = a.id group by a.id order by minutes desc;",
    ),
    s(
      "Date Functions",
      "select strftime('%Y-%m', created_at) as month, count(*) as orders from orders where created_at >= datetime('now', '-1 year') group by month order by month;",
    ),
  ],
  plsql: [
    s(
      "Simple Query",
      "select e.employee_id, e.last_name, d.department_name, l.city from employees e join departments d on d.department_id = e.department_id join locations l on l.location_id = d.location_id where e.salary > 5000 order by e.last_name;",
    ),
    s(
      "With Date Functions",
      "select employee_id, hire_date, months_between(sysdate, hire_date) as months_employed, add_months(hire_date, 6) as review_date from employees where months_between(sysdate, hire_date) > 12;",
    ),
  ],
};
