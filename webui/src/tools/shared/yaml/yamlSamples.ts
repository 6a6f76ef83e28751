// The YAML pages' samples: a small project descriptor (also as JSON), a
// Kubernetes Deployment and a serverless CloudFormation template.

export const PROJECT_YAML = `name: fennowick-docs
version: 1.4.0
description: Documentation site of the toolbox
maintainers:
  - name: Ada Lovelace
    email: ada@example.com
scripts:
  build: vite build
  test: vitest run
published: 2024-06-13
private: false
`;

export const PROJECT_JSON = `{
  "name": "fennowick-docs",
  "version": "1.4.0",
  "description": "Documentation site of the toolbox",
  "maintainers": [{ "name": "Ada Lovelace", "email": "ada@example.com" }],
  "scripts": { "build": "vite build", "test": "vitest run" },
  "published": "2024-06-13",
  "private": false
}`;

export const DEPLOYMENT_YAML = `apiVersion: apps/v1
kind: Deployment
metadata:
  name: web
  labels: {app: web}
spec:
  replicas: 3
  selector:
    matchLabels: {app: web}
  template:
    metadata:
      labels: {app: web}
    spec:
      containers:
      - name: nginx
        image: "nginx:1.27"
        ports: [{containerPort: 80}]
        readinessProbe:
          httpGet: {path: /healthz, port: 80}
          periodSeconds: 5
        livenessProbe:
          httpGet: {path: /healthz, port: 80}
          initialDelaySeconds: 10
        resources:
          requests: {cpu: 100m, memory: 128Mi}
          limits: {cpu: 500m, memory: 256Mi}
`;

export const CLOUDFORMATION_YAML = `AWSTemplateFormatVersion: '2010-09-09'
Transform: AWS::Serverless-2016-10-31
Description: Orders API
Parameters:
  Stage: {Type: String, Default: prod}
Resources:
  OrdersApi:
    Type: AWS::Serverless::Api
    Properties:
      StageName: !Ref Stage
      Cors: "'*'"
  OrdersFunction:
    Type: AWS::Lambda::Function
    Properties:
      Runtime: nodejs20.x
      Handler: index.handler
      Role: !GetAtt OrdersRole.Arn
      Environment:
        Variables:
          TABLE: !Ref UserTable
          URL: !Sub 'https://\${OrdersApi}.execute-api.\${AWS::Region}.amazonaws.com/\${Stage}'
  UserTable:
    Type: AWS::DynamoDB::Table
    Properties:
      TableName: !Join ['-', [users, !Ref Stage]]
      BillingMode: PAY_PER_REQUEST
      AttributeDefinitions:
        - {AttributeName: id, AttributeType: S}
      KeySchema:
        - {AttributeName: id, KeyType: HASH}
Outputs:
  TableArn:
    Value: !GetAtt UserTable.Arn
`;
